#pragma once
// The exporter of each target (DOExport<Target>), by target index. Each
// exporter file registers its functions with QEN_REGISTER_EXPORTER.
#include <string>

#include "export/skeleton.h"

namespace qen {

using ExporterFn = std::string (*)(ExportEnv& env);

// The exporter of target t, or nullptr while the target has none.
ExporterFn FindExporter(int t);

struct ExporterRegistration {
  ExporterRegistration(int t, ExporterFn fn);
};

}  // namespace qen

#define QEN_REGISTER_EXPORTER(t, fn) \
  static const ::qen::ExporterRegistration qen_registration_##fn { t, fn }
