#pragma once
// The program's log: one Windows-1251 text file per month in the log folder,
// CR LF line ends, opened and closed for every entry, never raising.
#include <string>
#include <vector>

namespace qen {

// How much a line needs a person, as the systemd journal ranks it (the
// sd-daemon prefix of the line on standard error). Call sites that log an
// error or a warning say so; everything else is information.
enum class LogPriority { Error = 3, Warning = 4, Info = 6 };

class TLogger {
 public:
  // The installation's [Exe] ExeSuffix and [Log] LogRootDir, told once at
  // start (empty until then: the data folder without suffix).
  static void SetInstallation(const std::string& exe_suffix, const std::string& log_root_dir);
  static const std::string& ExeSuffix();
  static std::string LogRootDir();

  static void Init(int log_file_count, bool day_mode);
  static void LogAppStart(bool add_line);
  static void LogAppFinish(bool success);
  static void LogStr(const std::string& str, LogPriority priority = LogPriority::Info);
  static void LogStrTime(const std::string& str, LogPriority priority = LogPriority::Info);
  static void LogLines(const std::vector<std::string>& lines, LogPriority priority = LogPriority::Info);
  // A line of the file only: the caller sums such lines up in the journal
  // with one JournalStr of its own.
  static void LogStrTimeFileOnly(const std::string& str);
  // A line of the journal only (nothing without one).
  static void JournalStr(const std::string& str, LogPriority priority = LogPriority::Info);
  // Whether log lines also go to the systemd journal: JOURNAL_STREAM names
  // the standard error the program was started with. Decided by Init.
  static bool ToJournal();
  static std::string SingleLine();  // 78 "-"
  static std::string DoubleLine();  // 78 "="
  static std::string GetLogFile();
  static std::string GetLogDir();
  static std::string GetAppDir();  // the data folder, ends with "/"
  static bool IsVerbose();

  // Tags every line the calling thread logs with "[tag] " after its time
  // stamp (empty: none), so that runs going on at the same time can be told
  // apart. For as long as the object lives.
  class ThreadTag {
   public:
    explicit ThreadTag(const std::string& tag);
    ~ThreadTag();
    ThreadTag(const ThreadTag&) = delete;
    ThreadTag& operator=(const ThreadTag&) = delete;

   private:
    std::string previous_;
  };

  // Tests only: forget all state so that the next Init starts afresh.
  static void ResetForTests();
};

// "dd.mm.yyyy hh:nn:ss" of now.
std::string LogTimeStamp();

}  // namespace qen
