velmora_fuzz_target(feed_replay SOURCES platform/feed_replay_fuzz.cpp LIBS platform)
