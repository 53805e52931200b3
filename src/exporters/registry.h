#pragma once
// The exporter of each target: DOExport<Target> by target index.
#include <string>

#include "export/skeleton.h"

namespace qen {

using ExporterFn = std::string (*)(ExportEnv& env);

// The exporter of target t, or nullptr while the target has none.
ExporterFn FindExporter(int t);

std::string DOExport2Gis(ExportEnv& env);

}  // namespace qen
