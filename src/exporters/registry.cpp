#include "exporters/registry.h"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "config/targets.h"

namespace qen {
namespace {
std::array<ExporterFn, kTargetCount>& Table() {
  static std::array<ExporterFn, kTargetCount> table{};
  return table;
}
}  // namespace

ExporterRegistration::ExporterRegistration(int t, ExporterFn fn) {
  if (t < 0 || t >= kTargetCount || Table()[static_cast<size_t>(t)]) {
    std::fprintf(stderr, "exporter registered twice or for an unknown target %d\n", t);
    std::abort();
  }
  Table()[static_cast<size_t>(t)] = fn;
}

ExporterFn FindExporter(int t) { return t >= 0 && t < kTargetCount ? Table()[static_cast<size_t>(t)] : nullptr; }

}  // namespace qen
