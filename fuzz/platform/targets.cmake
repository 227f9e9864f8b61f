velmora_fuzz_target(feed_replay SOURCES platform/feed_replay_fuzz.cpp LIBS platform)
velmora_fuzz_target(json_parse SOURCES platform/json_parse_fuzz.cpp LIBS platform)
velmora_fuzz_target(keychain_journal SOURCES platform/keychain_journal_fuzz.cpp LIBS platform)
