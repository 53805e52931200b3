/*
 * Pairs every target declared through TargetDeclaration with the function that exports it. The
 * constructor passes the traits to the target table and adds code and function to a list kept
 * here. FindExporter goes from index to code to function, so a target must be declared before it
 * can be found.
 */
#include "exporters/registry.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/codepage.h"

namespace qen {
namespace {

struct Registered {
  const char* code;
  ExporterFn fn;
};

// Built on the first call, so a declaration made during another file's static initialisation still
// finds a constructed list.
std::vector<Registered>& Exporters() {
  static std::vector<Registered> list;
  return list;
}

}  // namespace

TargetDeclaration::TargetDeclaration(const TargetTraits& traits, ExporterFn exporter) : code_(traits.code) {
  DeclareTarget(traits);
  Exporters().push_back({traits.code, exporter});
}

int TargetDeclaration::index() const {
  const int i = FindTargetByCode(code_);
  if (i < 0) {
    std::fprintf(stderr, "target %s is not in the table\n", code_);
    std::abort();
  }
  return i;
}

ExporterFn FindExporter(int t) {
  if (t < 0 || t >= TargetCount()) return nullptr;
  const std::string code = TargetCode(t);
  for (const Registered& r : Exporters())
    if (SameTextI(r.code, code)) return r.fn;
  return nullptr;
}

}  // namespace qen
