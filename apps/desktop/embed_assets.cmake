# Turns the icons and the product mark into a C++ source file. Run at build time:
#   cmake -DOUT=<file.cpp> -DDIR=<assets folder> -P embed_assets.cmake
# The order here is the order Assets::list gives.
set(paths
  icons/monitor.svg icons/window.svg icons/camera.svg icons/shield.svg icons/shield-off.svg
  icons/eye-off.svg icons/refresh.svg icons/video.svg icons/keyboard.svg icons/sparkles.svg
  icons/check.svg icons/alert.svg icons/power.svg brand/mark.svg)
set(body "// Generated from the asset files; do not edit.\n#include \"assets/embedded.hpp\"\n\nnamespace kestrovane::assets::detail {\nnamespace {\n")
set(index 0)
set(entries "")
foreach(path IN LISTS paths)
  set(file "${DIR}/${path}")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "asset missing: ${file}")
  endif()
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hexlen)
  math(EXPR size "${hexlen} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND body "constexpr unsigned char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${path}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "}  // namespace\n\nconst EmbeddedFile kEmbeddedFiles[] = {\n${entries}};\nconst std::size_t kEmbeddedFileCount = ${index};\n\n}  // namespace kestrovane::assets::detail\n")
file(WRITE "${OUT}.new" "${body}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
