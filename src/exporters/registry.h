#pragma once
// A target's declaration, written once in its exporter's file: the table
// row (config/targets.h) and its exporter (DOExport<Target>). Adding a
// target needs nothing else (docs/adding-a-target.md).
#include <string>

#include "config/targets.h"
#include "export/skeleton.h"

namespace qen {

using ExporterFn = std::string (*)(ExportEnv& env);

// The exporter of target t, or nullptr while the target has none.
ExporterFn FindExporter(int t);

// Declares a target at static initialisation: a namespace-scope object of
// the exporter's file. It stands for the target's index wherever an index
// is expected (once main runs: the index follows from all the ranks).
class TargetDeclaration {
 public:
  TargetDeclaration(const TargetTraits& traits, ExporterFn exporter);
  int index() const;
  operator int() const { return index(); }

 private:
  const char* code_;
};

}  // namespace qen
