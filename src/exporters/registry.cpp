#include "exporters/registry.h"

#include <array>

#include "config/targets.h"

namespace qen {

ExporterFn FindExporter(int t) {
  static const std::array<ExporterFn, kTargetCount> kExporters = [] {
    std::array<ExporterFn, kTargetCount> a{};
    a[13] = DOExport2Gis;
    return a;
  }();
  return t >= 0 && t < kTargetCount ? kExporters[static_cast<size_t>(t)] : nullptr;
}

}  // namespace qen
