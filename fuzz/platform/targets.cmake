velmora_fuzz_target(json_parse SOURCES platform/json_parse_fuzz.cpp LIBS platform)
