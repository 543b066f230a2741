# Shared compile settings and the one way a component is declared.

add_library(kestrovane_warnings INTERFACE)
target_compile_options(kestrovane_warnings INTERFACE -Wall -Wextra)

if(KESTROVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# kestrovane_component(<short> [DEPS targets...] [TEST_DEPS targets...])
# A static library kestrovane_<short> from src/**/*.cpp with include/ public, and a test program
# kestrovane_<short>_tests from tests/**/*.cpp registered with CTest.
function(kestrovane_component short)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  set(lib kestrovane_${short})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp")
  add_library(${lib} STATIC ${sources})
  target_include_directories(${lib} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}/include"
                                     PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_link_libraries(${lib} PUBLIC ${ARG_DEPS} PRIVATE kestrovane_warnings)
  set_target_properties(${lib} PROPERTIES POSITION_INDEPENDENT_CODE ON)

  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp")
  if(tests)
    add_executable(${lib}_tests ${tests})
    target_include_directories(${lib}_tests PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}/src"
                                                    "${CMAKE_CURRENT_SOURCE_DIR}/tests")
    target_link_libraries(${lib}_tests PRIVATE ${lib} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock
                                               GTest::gtest_main kestrovane_warnings)
    gtest_discover_tests(${lib}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# Log lines name source files relative to the project root.
add_compile_options("-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=")
