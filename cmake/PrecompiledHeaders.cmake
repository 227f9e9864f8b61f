# Precompiled headers (VELMORA_PCH): the outside headers that nearly every unit includes (the
# JSON library, the standard library's containers, strings, streams and threads, and
# GoogleTest in the tests) are parsed and their templates instantiated once per kind of unit
# rather than once per unit (parsing headers was about a third of a clean build's compile
# time). A precompiled header serves only units compiled with the same language options
# (position-independent code for a library or a program, default or hidden visibility,
# -pthread), so there is one per kind, each made by a donor target of its own and reused by
# every target of that kind; a target whose options match no kind makes its own
# (velmora_pch(TARGET OWN)). Only outside headers go in: they never change between builds,
# and none of our files depends on being compiled without them. A precompiled header is
# included into every unit of its targets, so a file that leaves out an include these cover
# still compiles here: the plain builds (VELMORA_PCH=OFF, the default) show it.

option(VELMORA_PCH "Precompiled headers of the outside headers (the test command's build)" OFF)

# The headers of every kind; the tests add GoogleTest. Only C++ units take them.
set(VELMORA_PCH_HEADERS
    <nlohmann/json.hpp> <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <cstdio>
    <cstdlib> <cstring> <deque> <filesystem> <functional> <map> <memory> <mutex> <optional>
    <set> <sstream> <string> <string_view> <thread> <utility> <vector>)
set(VELMORA_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# velmora_pch(TARGET OWN|OFF): the target makes its own precompiled header (its options match
# no kind's), or takes none.
function(velmora_pch target mode)
  set_property(TARGET ${target} PROPERTY VELMORA_PCH ${mode})
endfunction()

# Called once every target is defined: gives each of our own targets (those velmora_warnings
# saw) its kind's precompiled header.
function(velmora_precompile_headers)
  if(NOT VELMORA_PCH)
    return()
  endif()
  # C++ units alone; a header's closing ">" would end the condition early.
  set(cxx_headers)
  foreach(header ${VELMORA_PCH_HEADERS})
    string(REPLACE ">" "$<ANGLE-R>" header ${header})
    list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  set(test_headers ${cxx_headers})
  foreach(header ${VELMORA_PCH_TEST_HEADERS})
    string(REPLACE ">" "$<ANGLE-R>" header ${header})
    list(APPEND test_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()

  # The donors: one empty unit each, compiled with their kind's options.
  set(empty ${CMAKE_BINARY_DIR}/velmora_pch_donor.cpp)
  file(CONFIGURE OUTPUT ${empty} CONTENT "// The precompiled header's donor: nothing of its own.\n")
  # A library with C files as well (the sealed channel's) takes the donor's C header too: an
  # empty one.
  set(empty_c ${CMAKE_BINARY_DIR}/velmora_pch_donor.c)
  file(CONFIGURE OUTPUT ${empty_c} CONTENT "/* The precompiled header's donor: nothing of its own. */\n")
  set(empty_h ${CMAKE_BINARY_DIR}/velmora_pch_c.h)
  file(CONFIGURE OUTPUT ${empty_h} CONTENT "/* C files take no outside header here. */\n")
  add_library(velmora_pch_library OBJECT ${empty} ${empty_c})
  target_link_libraries(velmora_pch_library PRIVATE nlohmann_json::nlohmann_json)
  add_library(velmora_pch_hidden OBJECT ${empty})
  set_target_properties(velmora_pch_hidden PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(velmora_pch_hidden PRIVATE nlohmann_json::nlohmann_json)
  # A program's units are compiled as position-independent executables (-fPIE), not -fPIC.
  add_library(velmora_pch_program OBJECT ${empty})
  set_target_properties(velmora_pch_program PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(velmora_pch_program PRIVATE -fPIE)
  target_link_libraries(velmora_pch_program PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(velmora_pch_library PRIVATE ${cxx_headers} "$<$<COMPILE_LANGUAGE:C>:${empty_h}>")
  target_precompile_headers(velmora_pch_hidden PRIVATE ${cxx_headers})
  target_precompile_headers(velmora_pch_program PRIVATE ${cxx_headers})
  if(VELMORA_TESTS)
    # The test programs' compile definitions (GoogleTest's, cpp-httplib's) come with these.
    add_library(velmora_pch_tests OBJECT ${empty})
    # Compiled as the test programs are (without the fuzz programs' coverage).
    set_property(TARGET velmora_pch_tests PROPERTY VELMORA_TEST_PROGRAM ON)
    set_target_properties(velmora_pch_tests PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(velmora_pch_tests PRIVATE -fPIE)
    target_link_libraries(velmora_pch_tests PRIVATE nlohmann_json::nlohmann_json GTest::gtest GTest::gmock
                          PkgConfig::HTTPLIB)
    target_precompile_headers(velmora_pch_tests PRIVATE ${test_headers})
  endif()

  # ccache caches the units that take a precompiled header (with the sloppiness build_options
  # sets) only if the header holds no time stamp of its making.
  set(no_timestamp "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  foreach(donor velmora_pch_library velmora_pch_hidden velmora_pch_program velmora_pch_tests)
    if(TARGET ${donor})
      target_compile_options(${donor} PRIVATE ${no_timestamp})
    endif()
  endforeach()

  get_property(targets GLOBAL PROPERTY VELMORA_OWN_TARGETS)
  foreach(target ${targets})
    get_target_property(mode ${target} VELMORA_PCH)
    get_target_property(type ${target} TYPE)
    get_target_property(tests ${target} VELMORA_TEST_PROGRAM)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(mode STREQUAL "OFF")
      continue()
    endif()
    if(mode STREQUAL "OWN")
      target_compile_options(${target} PRIVATE ${no_timestamp})
      if(tests)
        target_precompile_headers(${target} PRIVATE ${test_headers})
      else()
        target_precompile_headers(${target} PRIVATE ${cxx_headers})
      endif()
    elseif(tests)
      target_precompile_headers(${target} REUSE_FROM velmora_pch_tests)
    elseif(type STREQUAL "EXECUTABLE")
      target_precompile_headers(${target} REUSE_FROM velmora_pch_program)
    elseif(visibility STREQUAL "hidden")
      target_precompile_headers(${target} REUSE_FROM velmora_pch_hidden)
    else()
      target_precompile_headers(${target} REUSE_FROM velmora_pch_library)
    endif()
  endforeach()
endfunction()
