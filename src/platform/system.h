#pragma once
// What the program needs to know about the machine and its own process.
#include <cstdint>
#include <optional>
#include <string>

#include <ctime>

namespace qen::platform {

// Full path of the running executable (overridable for tests with
// QEN_EXE_PATH, so that a test installation can live in a temp folder).
std::string ExePath();
std::string ExeDir();                 // with trailing "/"
std::string ExeNameWithoutExt();      // "qenexport"
// The Debian package's layout: the executable in /usr/bin (ExeDir, so a
// test pretends with QEN_EXE_PATH=/usr/bin/qenexport). Its folders are
// those of the package's unit; the environment variables below still win.
bool PackagedLayout();
inline constexpr const char* kPackageConfigDir = "/etc/qenexport/";
inline constexpr const char* kPackageStateDir = "/var/lib/qenexport/";
inline constexpr const char* kPackageRuntimeDir = "/run/qenexport";
// The folder of qenexport.ini and QenDB.ini, with trailing "/": the one
// given on the command line (--config-dir), else QEN_CONFIG_DIR, else
// /etc/qenexport/ in the packaged layout, else the executable's folder. A
// relative folder is taken from the current one.
std::string ConfigDir();
void SetConfigDir(const std::string& dir);
// The common application data folder (QEN_COMMON_APPDATA; in the packaged
// layout /var/lib/qenexport; else /var/lib when writable, else
// $XDG_DATA_HOME or ~/.local/share), with trailing "/".
std::string CommonAppDataDir();
// Whether the process runs as root.
bool RunningAsRoot();
std::string TempDir();                // with trailing "/"
std::string ComputerName();
std::string UserLogin();
int ProcessId();
uint64_t ThreadId();
std::optional<std::tm> BootTime();    // local time, whole seconds
// "<system text> [<errno>]" of the given (or current) errno.
std::string LastErrorText(int err);
std::string LastErrorText();
// Makes folder and the folders above it that are missing (mode 0775 before
// the umask); true when folder exists afterwards. folder uses "/".
bool MakeFolders(const std::string& folder);

}  // namespace qen::platform
