# Shared helpers for the component CMakeLists files.

set(VELMORA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(VELMORA_WARNINGS -Wall -Wextra)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

# Unity builds compile a target's files a few at a time as one unit: far fewer passes over
# the heavy headers (JSON, GoogleTest, cpp-httplib) and their templates, which is most of a
# clean build's time. Every target takes part unless it opts out with velmora_no_unity().
# Sixteen files a unit: half the units of eight, so our own headers are parsed, and the inline
# templates optimised, half as often (a seventh less of the optimised build's processor time).
option(VELMORA_UNITY "Unity builds of our own targets" OFF)
set(VELMORA_UNITY_BATCH 16 CACHE STRING "Files per unity unit")
if(VELMORA_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH})
  # GCC takes a class of one file holding a type of another file's anonymous namespace
  # for a header's class once both share a unit. The option is for C++ alone: GCC's C
  # compiler warns about it on every C unit.
  add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
endif()

# velmora_no_unity(TARGET...) : compile these targets file by file even in a unity build.
function(velmora_no_unity)
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
    endif()
  endforeach()
endfunction()

# velmora_sources(OUT DIR...) : every .cpp below the given folders, tests excluded.
function(velmora_sources out)
  set(found)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp)
    foreach(f ${files})
      if(NOT f MATCHES "/tests/" AND NOT f MATCHES "/testing/")
        list(APPEND found ${f})
      endif()
    endforeach()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(velmora_warnings target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VELMORA_OWN_TARGETS ${target})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/PrecompiledHeaders.cmake)

# velmora_tests(NAME DIR LIBS...) : one GoogleTest program from DIR/*.cpp, registered with ctest.
function(velmora_tests name dir)
  if(NOT VELMORA_TESTS)
    return()
  endif()
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT files)
    return()
  endif()
  add_executable(${name} ${files})
  velmora_warnings(${name})
  set_property(TARGET ${name} PROPERTY VELMORA_TEST_PROGRAM ON)
  target_link_libraries(${name} PRIVATE ${ARGN} platform_testing GTest::gtest GTest::gtest_main GTest::gmock PkgConfig::HTTPLIB
                        Threads::Threads)
  # The time-out only catches a hang: a suite of the sanitizer build took over five minutes on
  # a machine busy compiling.
  # One ctest test per suite, listed once the program is linked; the label (the program's
  # name) groups them in ctest's time summary.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D TEST_PROGRAM=$<TARGET_FILE:${name}> -D TEST_LABEL=${name}
                             -D TEST_TIMEOUT=1200 -D TEST_FILE=${suites} -P ${VELMORA_CMAKE_DIR}/SuiteTests.cmake
                     BYPRODUCTS ${suites} VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
       "if(EXISTS [==[${suites}]==])\n  include([==[${suites}]==])\nelse()\n"
       "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# velmora_soname(OUT LIBRARY_FILE) : the name the loader is asked for when the library is
# loaded on first use (platform/lazy): its SONAME, else its file name.
function(velmora_soname out library)
  get_filename_component(real ${library} REALPATH)
  set(dump "")
  if(CMAKE_OBJDUMP)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${real} OUTPUT_VARIABLE dump RESULT_VARIABLE status ERROR_QUIET)
  endif()
  if(dump MATCHES "SONAME[ \t]+([^ \t\r\n]+)")
    set(${out} ${CMAKE_MATCH_1} PARENT_SCOPE)
  else()
    get_filename_component(name ${library} NAME)
    set(${out} ${name} PARENT_SCOPE)
  endif()
endfunction()

# velmora_library_headers(TARGET IMPORTED...) : the headers and compile flags of system
# libraries that the target calls through platform_lazy, without linking them.
function(velmora_library_headers target)
  foreach(library ${ARGN})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_OPTIONS>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  # A shared library keeps its copy; a static or object library's consumers link what it calls.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    target_link_libraries(${target} PRIVATE platform_lazy)
  else()
    target_link_libraries(${target} PUBLIC platform_lazy)
  endif()
endfunction()
