# Shared helpers for the component CMakeLists files.

set(VELMORA_WARNINGS -Wall -Wextra)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

# Unity builds compile a component's files a few at a time as one unit: far fewer passes
# over the heavy headers (JSON, GoogleTest). A component opts in with velmora_unity() once
# its files build that way (no two files of the target with the same name in an anonymous
# namespace, no file-local macro left defined).
option(VELMORA_UNITY "Unity builds for the targets that opt in" OFF)
set(VELMORA_UNITY_BATCH 8 CACHE STRING "Files per unity unit")

# velmora_unity(TARGET...) : a unity build of each target when VELMORA_UNITY is on.
function(velmora_unity)
  if(NOT VELMORA_UNITY)
    return()
  endif()
  foreach(target ${ARGN})
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH})
      # GCC takes a class of one file holding a type of another file's anonymous namespace
      # for a header's class once both share a unit.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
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
endfunction()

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
  target_link_libraries(${name} PRIVATE ${ARGN} platform_testing GTest::gtest GTest::gtest_main GTest::gmock PkgConfig::HTTPLIB
                        Threads::Threads)
  # The label (the program's name) groups the tests in ctest's time summary.
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS ${name})
endfunction()
