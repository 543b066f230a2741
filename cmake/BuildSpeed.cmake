# What keeps three builds of the whole tree (plain, ASan+UBSan, TSan) affordable on a two-core
# machine: a compiler cache, a fast linker, and precompiled headers for the heavy library headers.
# Each is used only where it is installed (scripts/setup.sh installs all three), so a tree still
# builds without them, only slower.

option(KESTROVANE_CCACHE "Compile through ccache where it is installed" ON)
option(KESTROVANE_PCH "Precompile the library headers most sources include" ON)

# The cache is ccache's own default (the user's cache folder). Paths below the checkout are hashed
# relative to it and the working folder is left out of the hash, so a fresh clone in another folder
# reuses what an earlier clone compiled. The sloppiness lets objects built with a precompiled header
# hit: the header's .gch is hashed, not its timestamps.
find_program(KESTROVANE_CCACHE_PROGRAM ccache)
if(KESTROVANE_CCACHE AND KESTROVANE_CCACHE_PROGRAM)
  set(KESTROVANE_COMPILER_LAUNCHER
      "${CMAKE_COMMAND}" -E env
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      "CCACHE_NOHASHDIR=true"
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "${KESTROVANE_CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER ${KESTROVANE_COMPILER_LAUNCHER})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${KESTROVANE_COMPILER_LAUNCHER})
  message(STATUS "Compiler cache: ${KESTROVANE_CCACHE_PROGRAM}")
endif()

# mold links the test programs, each with the whole tree and its debug information, several
# times faster than the default linker.
find_program(KESTROVANE_MOLD_PROGRAM mold)
if(KESTROVANE_MOLD_PROGRAM)
  add_link_options(-fuse-ld=mold)
  message(STATUS "Linker: ${KESTROVANE_MOLD_PROGRAM}")
endif()

# Headers that most of our sources include and that cost far more to parse than the sources
# themselves. A target with only a few sources would pay more for its own .gch than it saves.
set(KESTROVANE_PCH_MIN_SOURCES 4)
set(KESTROVANE_PCH_STD
    <algorithm> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread> <unordered_map>
    <variant> <vector>)
set(KESTROVANE_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)
set(KESTROVANE_PCH_QT
    <QApplication> <QHBoxLayout> <QImage> <QLabel> <QPainter> <QPointer> <QString>
    <QVBoxLayout> <QWidget>)

# kestrovane_precompile(<target> [TESTS] [QT]): precompiles the standard headers, and GoogleTest's
# or Qt's where asked, for a target with enough sources to pay for it.
function(kestrovane_precompile target)
  cmake_parse_arguments(ARG "TESTS;QT" "" "" ${ARGN})
  if(NOT KESTROVANE_PCH)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(count LESS KESTROVANE_PCH_MIN_SOURCES)
    return()
  endif()
  set(headers ${KESTROVANE_PCH_STD})
  if(ARG_TESTS)
    list(APPEND headers ${KESTROVANE_PCH_TESTS})
  endif()
  if(ARG_QT)
    list(APPEND headers ${KESTROVANE_PCH_QT})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
  # GCC 12 forgets, for code read from a precompiled header, that the standard library is a system
  # header, and its optimiser then reports its known false bounds and overlap findings inside
  # std::string's inlined copies as ours. ASan+UBSan check every access at run time instead.
  target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
                                           -Wno-stringop-overread -Wno-restrict)
endfunction()
