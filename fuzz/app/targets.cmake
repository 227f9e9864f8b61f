velmora_fuzz_target(modal_request SOURCES app/modal_request_fuzz.cpp LIBS app_core)
velmora_fuzz_target(health_query SOURCES app/health_query_fuzz.cpp LIBS platform)
velmora_fuzz_target(payment_return SOURCES app/payment_return_fuzz.cpp LIBS app_core)
