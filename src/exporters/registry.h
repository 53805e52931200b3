#pragma once
// What an exporter's file needs to declare its targets: the record
// (config/targets.h) and the run (export/skeleton.h). Each exporter file
// ends with one function, void Declare<File>Targets(), that hands its
// records to the table; the build lists those functions in
// RegisterTargets (cmake/register_targets.cmake), so a new exporter file
// needs no other edit (docs/adding-a-target.md).
#include <string>

#include "config/targets.h"
#include "export/skeleton.h"

namespace qen {

// Hands every target's record to the table. main calls it once, before
// anything reads the table; a second call does nothing.
void RegisterTargets();

}  // namespace qen
