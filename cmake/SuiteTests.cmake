# Run after a GoogleTest program is linked: lists its tests and writes one ctest test per
# suite (TEST_FILE). A suite runs in one process of its own. Starting a sanitizer build's
# test program costs most of a second (relocations of the instrumented libraries), which
# made one process per test case the larger part of the whole run.
#   -D TEST_PROGRAM=... -D TEST_LABEL=... -D TEST_TIMEOUT=... -D TEST_FILE=... -P SuiteTests.cmake
execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_PROGRAM} --gtest_list_tests failed (${status}):\n${listing}${errors}")
endif()
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(cases 0)
macro(flush_suite)
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    string(APPEND script
      "add_test([==[${TEST_LABEL}.${suite}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${TEST_LABEL}.${suite}]==] PROPERTIES LABELS [==[${TEST_LABEL}]==] "
      "TIMEOUT ${TEST_TIMEOUT})\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(cases 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR cases "${cases} + 1")
  endif()
endforeach()
flush_suite()
file(WRITE "${TEST_FILE}" "${script}")
