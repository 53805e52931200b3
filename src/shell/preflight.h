#pragma once
// -check [CODE]: what a run of each target would need, tried without
// exporting anything, so that an administrator learns what is wrong before
// the night's run fails. Nothing it does changes the settings file, the run
// results, the output folders or the remote folders (but a probe file of
// our own, removed again).
#include <ostream>
#include <string>

namespace qen {

class TMainForm;

// Target t as a run would go: the exporter's own settings checks, every
// query it would execute prepared (not run) on the database with its
// macros set as the run sets them, and the delivery probed (ProbeDelivery).
// Returns "" when all is well, else the reasons, on one line. work_dir is
// an empty folder the check may write into, in place of the temporary
// folder of runs (a running service may be using that one).
std::string CheckTarget(TMainForm& form, int t, const std::string& work_dir);

// Checks every switched-on target (a section of its own in the settings
// file, ВКЛ not НЕТ; also when reading the settings left it out for a
// missing output path, client list or schedule), or only `only` (even when
// switched off, as -run does), with the settings the form has read. Writes
// first a line per setting that makes no sense ("<section>\t<key>\t<text>",
// SettingProblems), then a line per target ("<code>\t<name>\tOK", or the
// reasons and warnings) and a summary line; returns 0 when no target and no
// setting has an error (warnings do not count), 1 otherwise. Raises Error
// when it has no folder of its own to work in.
int CheckTargets(TMainForm& form, int only, std::ostream& out);

// The -check command: reads the settings as a start does (a settings or
// database error is a start-up error: printed, status 2), then
// CheckTargets to standard output. Takes no instance lock: it may run
// beside the service.
int RunCheckCommand(int only);

}  // namespace qen
