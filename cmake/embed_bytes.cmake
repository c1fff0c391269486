# embed_bytes.cmake - a file's bytes as a C++ array, for a program to carry.
#
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<symbol> -DNAMESPACE=<ns> -P embed_bytes.cmake
#
# Defines `const unsigned char NAME[]` and `const std::size_t NAMESize` in
# NAMESPACE.
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(from "${IN}" NAME)
file(WRITE "${OUT}.part"
  "// Generated from ${from} by embed_bytes.cmake.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n\n"
  "extern const unsigned char ${NAME}[] = {${bytes}};\n"
  "extern const std::size_t ${NAME}Size = sizeof ${NAME};\n\n}  // namespace ${NAMESPACE}\n")
file(RENAME "${OUT}.part" "${OUT}")
