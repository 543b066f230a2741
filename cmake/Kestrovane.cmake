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
# Tests of the whole program at its own pace carry this label: they run in the optimised build
# only, where that pace is the one users get, and the optimised build makes only their programs
# (kestrovane_optimised_tests) besides kestrovane_programs. Every other test runs under ASan+UBSan,
# which sees all that the optimised build would and more.
set(KESTROVANE_OPTIMISED_LABEL optimised)
add_custom_target(kestrovane_optimised_tests)
# Every other test program: what the ASan+UBSan build makes.
add_custom_target(kestrovane_sanitizer_tests)

# kestrovane_component(<short> [CONCURRENT] [DEPS targets...] [TEST_DEPS targets...]
#                      [NOT_CONCURRENT suites...])
# A static library kestrovane_<short> from src/**/*.cpp with include/ public, and a test program
# kestrovane_<short>_tests from tests/**/*.cpp registered with CTest. CONCURRENT puts the tests
# into the thread-sanitizer run, but for the suites NOT_CONCURRENT names (see
# kestrovane_register_tests).
function(kestrovane_component short)
  cmake_parse_arguments(ARG "CONCURRENT" "" "DEPS;TEST_DEPS;NOT_CONCURRENT" ${ARGN})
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
    kestrovane_register_tests(${lib}_tests ${ARG_CONCURRENT} NOT_CONCURRENT ${ARG_NOT_CONCURRENT})
  endif()
endfunction()

# kestrovane_register_tests(<target> <concurrent> [SERIAL] [OPTIMISED] [NOT_CONCURRENT suites...])
# Registers a GoogleTest program with CTest; a true <concurrent> labels its tests for the
# thread-sanitizer run. SERIAL runs each of its tests with no other test beside it: for tests
# that drive the whole pipeline on every core and would otherwise starve, and be starved by, the
# timing-sensitive tests running next to them. OPTIMISED moves its tests into the optimised run.
# NOT_CONCURRENT names the suites of a concurrent program that stay out of the thread-sanitizer
# run, which costs ten times the others': suites that start no thread or program of their own, or
# only those of code whose own suites run under it. A suite not named runs under it, so a new
# suite is checked for races until someone decides otherwise.
function(kestrovane_register_tests target concurrent)
  cmake_parse_arguments(ARG "SERIAL;OPTIMISED" "" "NOT_CONCURRENT" ${ARGN})
  set_target_properties(${target} PROPERTIES KESTROVANE_TEST_PROGRAM TRUE)
  set(labels)
  if(concurrent AND ARG_OPTIMISED)
    message(FATAL_ERROR "${target}: a test runs either in the optimised build or under the "
                        "sanitizers, not both")
  elseif(concurrent)
    set(labels LABELS ${KESTROVANE_CONCURRENT_LABEL})
    add_dependencies(kestrovane_concurrent_tests ${target})
  elseif(ARG_OPTIMISED)
    set(labels LABELS ${KESTROVANE_OPTIMISED_LABEL})
    add_dependencies(kestrovane_optimised_tests ${target})
  endif()
  if(NOT ARG_OPTIMISED)
    add_dependencies(kestrovane_sanitizer_tests ${target})
  endif()
  set(serial)
  if(ARG_SERIAL)
    set(serial RUN_SERIAL TRUE)
  endif()
  set(discover DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  if(concurrent AND ARG_NOT_CONCURRENT)
    list(TRANSFORM ARG_NOT_CONCURRENT APPEND ".*" OUTPUT_VARIABLE patterns)
    list(JOIN patterns ":" filter)
    gtest_discover_tests(${target} ${discover} TEST_FILTER "-${filter}"
                         PROPERTIES TIMEOUT 300 ${labels} ${serial})
    gtest_discover_tests(${target} ${discover} TEST_FILTER "${filter}"
                         PROPERTIES TIMEOUT 300 ${serial})
  else()
    gtest_discover_tests(${target} ${discover} PROPERTIES TIMEOUT 300 ${labels} ${serial})
  endif()
endfunction()

# kestrovane_collect_programs(<target>): <target> builds every executable of the tree that is not
# a test program: the program, its helper programs and tools, and the benchmarks.
function(kestrovane_collect_programs aggregate)
  add_custom_target(${aggregate})
  set(dirs "${CMAKE_SOURCE_DIR}")
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(is_test ${target} KESTROVANE_TEST_PROGRAM)
      if(type STREQUAL "EXECUTABLE" AND NOT is_test)
        add_dependencies(${aggregate} ${target})
      endif()
    endforeach()
  endwhile()
endfunction()
