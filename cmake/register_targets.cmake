# Writes RegisterTargets (exporters/registry.h): one call of each
# "void Declare...Targets()" defined in the exporter files, in the order of
# the file names. The table sorts the targets by rank, so the order of the
# calls does not matter.
#   cmake -DEXPORTERS_DIR=src/exporters -DOUTPUT=registered_targets.cpp -P register_targets.cmake
file(GLOB files ${EXPORTERS_DIR}/*.cpp)
list(SORT files)
set(declarations "")
set(calls "")
foreach(file IN LISTS files)
  file(STRINGS ${file} lines REGEX "^void Declare[A-Za-z0-9]*Targets\\(\\) {")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^void (Declare[A-Za-z0-9]*Targets)\\(\\) {.*" "\\1" name "${line}")
    string(APPEND declarations "void ${name}();\n")
    string(APPEND calls "    ${name}();\n")
  endforeach()
endforeach()
if(calls STREQUAL "")
  message(FATAL_ERROR "no Declare...Targets() in ${EXPORTERS_DIR}")
endif()
set(text "// Made by cmake/register_targets.cmake from src/exporters/*.cpp.
#include <mutex>

#include \"exporters/registry.h\"

namespace qen {

${declarations}
void RegisterTargets() {
  static std::once_flag once;
  std::call_once(once, [] {
${calls}  });
}

}  // namespace qen
")
file(WRITE ${OUTPUT} "${text}")
