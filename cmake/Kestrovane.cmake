# Shared compile settings and the one way a component is declared.

add_library(kestrovane_warnings INTERFACE)
target_compile_options(kestrovane_warnings INTERFACE -Wall -Wextra)
# Only targets that link kestrovane_warnings are ours; system and third-party headers come in
# through -isystem and cannot break the build.
if(KESTROVANE_WERROR)
  target_compile_options(kestrovane_warnings INTERFACE -Werror)
endif()

if(KESTROVANE_SANITIZE AND KESTROVANE_SANITIZE_THREAD)
  message(FATAL_ERROR "KESTROVANE_SANITIZE and KESTROVANE_SANITIZE_THREAD exclude each other: "
                      "ThreadSanitizer cannot share a process with AddressSanitizer")
endif()
if(KESTROVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
# Everything is instrumented, the camera program included: the tests that start it see races on
# both sides of the socket. Instrumented code at -O0 runs too slowly for the camera program's
# 33 ms tick, which its tests measure; -O1 keeps the stacks readable.
if(KESTROVANE_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
endif()

# Test programs whose code runs on more than one thread carry this label; the thread-sanitizer
# run selects them by it and builds only them (through kestrovane_concurrent_tests).
set(KESTROVANE_CONCURRENT_LABEL concurrent)
add_custom_target(kestrovane_concurrent_tests)

# kestrovane_component(<short> [CONCURRENT] [DEPS targets...] [TEST_DEPS targets...])
# A static library kestrovane_<short> from src/**/*.cpp with include/ public, and a test program
# kestrovane_<short>_tests from tests/**/*.cpp registered with CTest. CONCURRENT puts the tests
# into the thread-sanitizer run.
function(kestrovane_component short)
  cmake_parse_arguments(ARG "CONCURRENT" "" "DEPS;TEST_DEPS" ${ARGN})
  set(lib kestrovane_${short})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${lib} STATIC ${sources})
  target_include_directories(${lib} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS} PRIVATE kestrovane_warnings)
  set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  kestrovane_precompile(${lib})

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(tests)
    add_executable(${lib}_tests ${tests})
    target_include_directories(${lib}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                    "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock
                                               GTest::gtest_main kestrovane_warnings)
    kestrovane_precompile(${lib}_tests TESTS)
    kestrovane_register_tests(${lib}_tests ${ARG_CONCURRENT})
  endif()
endfunction()

# kestrovane_register_tests(<target> <concurrent> [SERIAL])
# Registers a GoogleTest program with CTest; a true <concurrent> labels its tests for the
# thread-sanitizer run. SERIAL runs each of its tests with no other test beside it: for tests
# that drive the whole pipeline on every core and would otherwise starve, and be starved by, the
# timing-sensitive tests running next to them.
function(kestrovane_register_tests target concurrent)
  cmake_parse_arguments(ARG "SERIAL" "" "" ${ARGN})
  set(labels)
  if(concurrent)
    set(labels LABELS ${KESTROVANE_CONCURRENT_LABEL})
    add_dependencies(kestrovane_concurrent_tests ${target})
  endif()
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ${labels} ${serial})
endfunction()
