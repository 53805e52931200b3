#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <optional>

#include "core/codepage.h"
#include "core/files.h"
#include "core/format.h"
#include "core/ini.h"
#include "core/paths.h"
#include "core/process_info.h"
#include "core/version.h"
#include "platform/file_handles.h"
#include "platform/system.h"

namespace qen {
namespace {

struct LogState {
  std::string exe_suffix;
  std::string log_root_dir;
  std::optional<bool> root_usable;
  int file_count = 3;
  bool day_mode = false;
  bool initialised = false;
  bool console = false;
  bool verbose = false;
  bool journal = false;
  std::string file_name;
  DateTime file_date;
  bool finished = false;
};

// Entries come from the export's thread, the tray's and the stop signals';
// one at a time, so that they never interleave and the file name stays
// whole. Recursive: an entry may first work out the log folder.
std::recursive_mutex& LogMutex() {
  static std::recursive_mutex m;
  return m;
}

thread_local std::string thread_tag;

LogState& State() {
  static LogState s;
  return s;
}

std::string ProgramSubFolder() {
  return "QEN/" + platform::ExeNameWithoutExt() + State().exe_suffix + "/";
}

bool IsFolderWritable(const std::string& folder) {
  std::string probe = folder + "test";
  if (FileExists(probe) && unlink(probe.c_str()) != 0) return false;
  try {
    WriteFileBytes(probe, "test\r\n");
  } catch (...) {
    return false;
  }
  return FileExists(probe) && unlink(probe.c_str()) == 0;
}

bool CheckLogRootDir() {
  LogState& s = State();
  if (s.root_usable) return *s.root_usable;
  bool ok = false;
  if (!s.log_root_dir.empty()) {
    std::string dir = AddPathDelim(s.log_root_dir);
    // Only an absolute path is a usable root; a relative one would depend on
    // the current folder of the process.
    ok = dir[0] == '/' && ForceFolderNoRaise(dir) && IsFolderWritable(dir);
    if (ok) s.log_root_dir = dir;
  }
  if (!ok) s.log_root_dir.clear();
  s.root_usable = ok;
  return ok;
}

void DeleteOldLogs(const std::string& folder, const std::string& mask) {
  std::vector<std::string> names;
  ListFiles(folder, mask, names);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return Utf8Upper(a) < Utf8Upper(b);
  });
  size_t i = 0;
  while (names.size() - i > static_cast<size_t>(std::max(State().file_count, 0))) {
    unlink((folder + names[i]).c_str());
    ++i;
  }
}

void OpenLogFile() {
  LogState& s = State();
  std::string dir = TLogger::GetLogDir();
  ForceFolderNoRaise(dir);
  std::string prefix = platform::ExeNameWithoutExt() + "_";
  DeleteOldLogs(dir, prefix + (s.day_mode ? "****_**_**" : "****_**") + ".log");
  s.file_name = dir + prefix + FormatDateTime(s.day_mode ? "yyyy_mm_dd" : "yyyy_mm", DateTime::Now()) + ".log";
}

// Whether standard error is the journal stream systemd gave the service:
// JOURNAL_STREAM is "device:inode" of it, and a program started from the
// service's shell inherits the variable with another standard error.
bool StderrIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  struct stat st {};
  if (!stream || !*stream || fstat(STDERR_FILENO, &st) != 0) return false;
  unsigned long long dev = 0, ino = 0;
  char end = 0;
  if (std::sscanf(stream, "%llu:%llu%c", &dev, &ino, &end) != 2) return false;
  return dev == static_cast<unsigned long long>(st.st_dev) && ino == static_cast<unsigned long long>(st.st_ino);
}

// One line per journal entry, "<p>" in front (sd-daemon), no time stamp:
// the journal has its own. A text of several lines (a result text with
// its failed departments) gives an entry per line, each with the priority;
// empty lines carry nothing there.
void WriteJournal(const std::vector<std::string>& lines, LogPriority priority) {
  std::string data;
  const std::string prefix = "<" + std::to_string(static_cast<int>(priority)) + ">";
  for (const auto& l : lines)
    for (size_t from = 0; from < l.size();) {
      const size_t end = std::min(l.find_first_of("\r\n", from), l.size());
      if (end > from) data += prefix + l.substr(from, end - from) + "\n";
      from = end + 1;
    }
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = write(STDERR_FILENO, data.data() + done, data.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// journal_lines: the same entry for the journal (nullptr: none there).
void WriteLogLines(const std::vector<std::string>& lines, LogPriority priority = LogPriority::Info,
                   const std::vector<std::string>* journal_lines = nullptr) {
  std::lock_guard lock(LogMutex());
  LogState& s = State();
  if (!s.initialised) return;
  if (s.journal && journal_lines) WriteJournal(*journal_lines, priority);
  try {
    if (s.day_mode) {
      DateTime today = DateTime::Now();
      today.hour = today.minute = today.second = today.msec = 0;
      if (today != s.file_date) {
        s.file_date = today;
        s.file_name.clear();
      }
    }
    if (s.file_name.empty()) OpenLogFile();
    std::string data;
    for (const auto& l : lines) {
      data += Utf8ToCp1251(l);
      data += "\r\n";
    }
    // The whole entry in one write under the lock: entries of different
    // threads never share a line.
    // Never through a link: one planted in the log folder is removed and
    // the log started afresh in its place.
    const int flags = O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    platform::UniqueFd fd(open(s.file_name.c_str(), flags, 0644));
    if (!fd && errno == ELOOP && unlink(s.file_name.c_str()) == 0)
      fd.Reset(open(s.file_name.c_str(), flags | O_EXCL, 0644));
    if (fd) {
      ssize_t unused = write(fd.get(), data.data(), data.size());
      (void)unused;
    }
    if (s.console) {
      for (const auto& l : lines) std::cout << l << '\n';
      std::cout.flush();
    }
  } catch (...) {
    // A log entry is never worth a failure of the caller.
  }
}

std::string QuoteArg(const std::string& a) {
  return a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
}

std::string MaskCommandLine() {
  const auto& args = CommandLineArgs();
  int n = FindSwitch("pass");
  std::string out;
  if (n > 0) {
    out = "\"" + platform::ExePath() + "\"";
    for (int i = 1; i < n; ++i) out += " " + args[static_cast<size_t>(i)];
    return out;
  }
  for (size_t i = 0; i < args.size(); ++i) out += (i ? " " : "") + QuoteArg(args[i]);
  return out;
}

}  // namespace

std::string LogTimeStamp() { return FormatDateTime("dd.mm.yyyy hh:nn:ss", DateTime::Now()); }

const std::string& TLogger::ExeSuffix() { return State().exe_suffix; }
std::string TLogger::LogRootDir() { return State().log_root_dir; }

void TLogger::SetInstallation(const std::string& exe_suffix, const std::string& log_root_dir) {
  std::lock_guard lock(LogMutex());
  LogState& s = State();
  s.exe_suffix = exe_suffix;
  s.log_root_dir = log_root_dir;
  s.root_usable.reset();
}

void TLogger::Init(int log_file_count, bool day_mode) {
  std::lock_guard lock(LogMutex());
  LogState& s = State();
  s.file_count = log_file_count;
  s.day_mode = day_mode;
  s.initialised = true;
  s.console = FindSwitch("log_console") > 0;
  s.verbose = FindSwitch("log_verbose") > 0;
  s.journal = StderrIsJournal();
}

void TLogger::LogAppStart(bool add_line) {
  const std::string started = "process " + std::to_string(platform::ProcessId()) + " started";
  std::vector<std::string> lines;
  lines.push_back(DoubleLine());
  lines.push_back(LogTimeStamp() + " " + started);
  lines.push_back("Command line: " + MaskCommandLine());
  lines.push_back("File version: " + GetFileVersion(platform::ExePath()));
  if (State().verbose) lines.push_back("ThreadId: " + std::to_string(platform::ThreadId()));
  if (add_line) lines.push_back(SingleLine());
  std::vector<std::string> journal = lines;
  journal[1] = started;
  WriteLogLines(lines, LogPriority::Info, &journal);
}

void TLogger::LogAppFinish(bool success) {
  std::lock_guard lock(LogMutex());
  LogState& s = State();
  if (s.finished || !s.initialised) return;
  const std::string finished =
      "process " + std::to_string(platform::ProcessId()) + " finished " + (success ? "successful" : "by error");
  const std::vector<std::string> journal = {SingleLine(), finished, DoubleLine()};
  WriteLogLines({SingleLine(), LogTimeStamp() + " " + finished, DoubleLine(), "", ""},
                success ? LogPriority::Info : LogPriority::Error, &journal);
  s.finished = true;
}

namespace {
std::string Tagged(const std::string& str) { return thread_tag.empty() ? str : "[" + thread_tag + "] " + str; }
}  // namespace

void TLogger::LogStr(const std::string& str, LogPriority priority) {
  const std::vector<std::string> lines = {Tagged(str)};
  WriteLogLines(lines, priority, &lines);
}
void TLogger::LogStrTime(const std::string& str, LogPriority priority) {
  const std::vector<std::string> journal = {Tagged(str)};
  WriteLogLines({LogTimeStamp() + " " + journal[0]}, priority, &journal);
}
void TLogger::LogStrTimeFileOnly(const std::string& str) { WriteLogLines({LogTimeStamp() + " " + Tagged(str)}); }
void TLogger::JournalStr(const std::string& str, LogPriority priority) {
  std::lock_guard lock(LogMutex());
  if (State().initialised && State().journal) WriteJournal({Tagged(str)}, priority);
}
bool TLogger::ToJournal() { return State().journal; }
void TLogger::LogLines(const std::vector<std::string>& lines, LogPriority priority) {
  std::vector<std::string> tagged;
  for (const auto& l : lines) tagged.push_back(Tagged(l));
  WriteLogLines(tagged, priority, &tagged);
}

TLogger::ThreadTag::ThreadTag(const std::string& tag) : previous_(thread_tag) { thread_tag = tag; }
TLogger::ThreadTag::~ThreadTag() { thread_tag = previous_; }
std::string TLogger::SingleLine() { return std::string(78, '-'); }
std::string TLogger::DoubleLine() { return std::string(78, '='); }
std::string TLogger::GetLogFile() {
  std::lock_guard lock(LogMutex());
  return State().file_name;
}
bool TLogger::IsVerbose() { return State().verbose; }

std::string TLogger::GetAppDir() { return platform::CommonAppDataDir() + ProgramSubFolder(); }

std::string TLogger::GetLogDir() {
  std::lock_guard lock(LogMutex());
  if (CheckLogRootDir()) return State().log_root_dir + ProgramSubFolder() + "Log/";
  return GetAppDir() + "Log/";
}

void TLogger::ResetForTests() {
  std::lock_guard lock(LogMutex());
  State() = LogState{};
}

}  // namespace qen
