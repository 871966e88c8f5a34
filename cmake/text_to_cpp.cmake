# Writes OUTPUT, a C++ source that defines quorbel::NAME, a
# std::string_view declared in HEADER, as the bytes of the file INPUT
# (named NAMED_AS in the comment at its top). Each byte is written as a
# character literal of its own, so that nothing in INPUT can end a literal
# early or be read as an escape. The build runs it (cmake/embed_text.cmake):
#   cmake -DINPUT=... -DNAMED_AS=... -DOUTPUT=... -DNAME=... -DHEADER=...
#         -P cmake/text_to_cpp.cmake
foreach(variable INPUT NAMED_AS OUTPUT NAME HEADER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "cmake/text_to_cpp.cmake: ${variable} is not given")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
# Twelve bytes a line, each as '\xHH'.
string(REPEAT "[0-9a-f]" 24 line)
string(REGEX REPLACE "(${line})" "\\1\n    " bytes "${hex}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1', " bytes "${bytes}")
string(REGEX REPLACE " +\n" "\n" bytes "${bytes}")

file(WRITE "${OUTPUT}.new"
  "// Made by cmake/text_to_cpp.cmake from ${NAMED_AS}, whose bytes ${NAME}\n"
  "// holds: change that file, not this one.\n"
  "#include \"${HEADER}\"\n"
  "\n"
  "namespace quorbel {\n"
  "namespace {\n"
  "\n"
  "// The bytes, then a NUL that is not part of the text (an empty file would\n"
  "// make an empty array).\n"
  "constexpr char BYTES[] = {\n"
  "    ${bytes}'\\0'};\n"
  "\n"
  "}  // namespace\n"
  "\n"
  "const std::string_view ${NAME}{BYTES, sizeof BYTES - 1};\n"
  "\n"
  "}  // namespace quorbel\n")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
