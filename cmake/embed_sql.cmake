# Writes OUTPUT, a C++ file holding the bytes of every sql/*.sql file of
# SQL_DIR, so that the program carries its query texts and reads no file for
# them at run time. Run by the build whenever one of the files changes.
file(GLOB files LIST_DIRECTORIES false "${SQL_DIR}/*.sql")
list(SORT files)
set(body "")
set(table "")
set(i 0)
foreach(f IN LISTS files)
  get_filename_component(name "${f}" NAME_WE)
  file(READ "${f}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
  string(APPEND body "const unsigned char kFile${i}[] = {\n${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(reinterpret_cast<const char*>(kFile${i}), ${size})},\n")
  math(EXPR i "${i} + 1")
endforeach()
file(WRITE "${OUTPUT}.new"
"// Generated from sql/*.sql by cmake/embed_sql.cmake; do not edit.
#include \"db/query_texts.h\"

namespace qen {
namespace {
${body}}  // namespace

const std::vector<EmbeddedQueryFile>& EmbeddedQueryFiles() {
  static const std::vector<EmbeddedQueryFile> files = {
${table}  };
  return files;
}

}  // namespace qen
")
# Only a changed file is replaced, so that an unchanged text rebuilds nothing.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
