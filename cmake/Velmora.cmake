# Shared helpers for the component CMakeLists files.

set(VELMORA_WARNINGS -Wall -Wextra)
if(VELMORA_WERROR)
  list(APPEND VELMORA_WARNINGS -Werror)
endif()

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
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
