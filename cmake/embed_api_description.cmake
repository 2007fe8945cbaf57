# Writes OUT, a C++ file holding the text of every bridge description file (FILES, separated by
# "|") so the program carries its own description: cmake -DFILES=a.json|b.json -DOUT=x.cpp -P this.
string(REPLACE "|" ";" files "${FILES}")
list(SORT files)
set(delimiter "tavrin_json")
set(body "")
foreach(file IN LISTS files)
  get_filename_component(name "${file}" NAME)
  file(READ "${file}" text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} contains the text that ends the embedded string")
  endif()
  string(APPEND body "      {\"${name}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
set(content "// Made at build time from server/api/*.json by cmake/embed_api_description.cmake.
#include \"server/api_description.h\"

namespace tavrin {

const std::vector<DescriptionFile>& builtInDescriptionFiles() {
  static const std::vector<DescriptionFile> files = {
${body}  };
  return files;
}

}  // namespace tavrin
")
# Unchanged text keeps the file's time, so nothing is rebuilt for nothing.
file(WRITE "${OUT}.new" "${content}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
