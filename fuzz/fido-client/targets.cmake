velmora_fuzz_target(uaf_message SOURCES fido-client/uaf_message_fuzz.cpp LIBS fido_client)
velmora_fuzz_target(policy SOURCES fido-client/policy_fuzz.cpp LIBS fido_client)
velmora_fuzz_target(facets SOURCES fido-client/facets_fuzz.cpp LIBS fido_client)
velmora_fuzz_target(protected_answer SOURCES fido-client/protected_answer_fuzz.cpp LIBS fido_client)
