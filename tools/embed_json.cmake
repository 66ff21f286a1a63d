# Turns a JSON file into a C++ source holding its exact bytes, so the binary serves the
# file as it is in the tree without ever reading the tree at run time. A file that is not
# valid JSON stops the build here rather than at the first client.
# Usage: cmake -DIN=file.json -DOUT=file.cpp -DNAMESPACE=a::b -DNAME=kName -P embed_json.cmake
file(READ "${IN}" text)
string(JSON kind ERROR_VARIABLE problem TYPE "${text}")
if(problem)
  message(FATAL_ERROR "${IN} is not valid JSON: ${problem}")
endif()
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUT}.tmp"
  "// Generated from ${IN} by embed_json.cmake; do not edit.\n"
  "#include <cstddef>\n"
  "namespace ${NAMESPACE} {\n"
  "extern const char ${NAME}[];\n"
  "extern const std::size_t ${NAME}Size;\n"
  "const char ${NAME}[] = {${bytes}'\\0'};\n"
  "const std::size_t ${NAME}Size = ${size};\n"
  "}  // namespace ${NAMESPACE}\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
