#pragma once
// The program's own process and its neighbours: starting itself again after
// an update, handing a file to the desktop, and the stop request that a
// service manager or the session sends.
#include <string>
#include <vector>

namespace qen::platform {

// Replaces the process image with a new start of exe, given args as its
// argument vector (args[0] included). Returns only when that failed; errno
// then tells why.
void ExecProgram(const std::string& exe, const std::vector<std::string>& args);

// Gives file the access bits of model (a new executable must be runnable
// like the one it replaces). Raises Error with the system's reason.
void CopyFileMode(const std::string& model, const std::string& file);

// Asks the desktop to show a file with its default program (xdg-open), in
// a process of its own that nobody waits for. Failures are not reported.
void OpenWithDefaultApp(const std::string& file);

// After this, SIGTERM, SIGINT and SIGHUP no longer end the process at once:
// they ask it to stop, and the program ends at its next quiet moment.
void InstallStopHandler();
bool StopRequested();
// Sleeps ms milliseconds, less when a stop is requested meanwhile.
void SleepUnlessStopped(int ms);

}  // namespace qen::platform
