#pragma once
// The program's log: one Windows-1251 text file per month in the log folder,
// CR LF line ends, opened and closed for every entry, never raising.
#include <string>
#include <vector>

namespace qen {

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
  static void LogStr(const std::string& str);
  static void LogStrTime(const std::string& str);
  static void LogLines(const std::vector<std::string>& lines);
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
