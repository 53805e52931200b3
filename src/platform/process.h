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


// Asks the desktop to show a file with its default program (xdg-open), in
// a process of its own that nobody waits for. Failures are not reported.
void OpenWithDefaultApp(const std::string& file);

// Holds SIGTERM, SIGINT and SIGHUP back from every thread created after
// it; first thing in main, before any thread exists. No handler (not even
// one the database client installs) then runs on such a signal, so an
// export under way keeps its database connection.
void BlockStopSignals();
// After this, SIGTERM, SIGINT and SIGHUP no longer end the process at once:
// a thread of its own takes them (they must be blocked, see above) and asks
// the program to stop; it ends at its next quiet moment, after the export
// under way.
void InstallStopHandler();
bool StopRequested();
// Sleeps ms milliseconds, less when a stop is requested meanwhile.
void SleepUnlessStopped(int ms);

// In the sanitized build: the leak check, made now instead of at exit, and
// then not again; elsewhere nothing. At exit the database engine's threads
// end while the checker stops every thread to read it, and the checker
// itself crashes ("Tracer caught signal 11"), so main first ends the
// database client, which joins those threads, then calls this.
void CheckLeaksNow();

}  // namespace qen::platform
