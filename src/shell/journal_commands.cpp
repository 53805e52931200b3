/*
 * Carries out the three console commands that work with the journal of runs: listing it, sending
 * the kept copies of an earlier run again, and exporting into a folder for comparison with the
 * last kept copies. Each resolves the target code through KnownCode first and returns the exit
 * code: 0 for success, 1 for a failed export or resend, 2 when the work could not begin. Results
 * go to the given stream and errors to standard error, so JSON output stays parsable.
 * ResendCommand verifies all copies before it opens a destination; DryRunCommand swaps the
 * destination for a local folder.
 */
#include "shell/journal_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "config/settings.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/paths.h"
#include "delivery/delivery.h"
#include "exporters/registry.h"
#include "formats/json_text.h"
#include "journal/compare.h"
#include "journal/journal.h"
#include "shell/main_form.h"
#include "shell/target_list.h"

namespace qen {
namespace {

std::string Quoted(const std::string& s) { return "\"" + JsonEscape(s) + "\""; }

// The target's code as the table spells it; empty for an unknown one
// (said on standard error).
std::string KnownCode(const std::string& code) {
  const int t = FindTargetByCode(code);
  if (t < 0) {
    std::cerr << UnknownTargetText(code) << "\n";
    return {};
  }
  return TargetCode(t);
}

JournalSettings SettingsOfJournal() {
  // Settings that cannot be read give the defaults instead of an error, so the history can still
  // be listed with a broken settings file.
  try {
    return ReadJournalSettings(IniFile(SettingsFileName()));
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

int HistoryCommand(const std::string& code_given, int limit, bool json, std::ostream& out) {
  std::string code;
  // An empty code given means all targets and skips the lookup; an empty code coming back from
  // KnownCode means unknown, already reported there.
  if (!code_given.empty() && (code = KnownCode(code_given)).empty()) return 2;
  Journal journal(Journal::DefaultPath(), SettingsOfJournal());
  std::vector<JournalRun> runs;
  try {
    runs = journal.Runs(code, limit, false);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  if (json) {
    out << "[";
    for (size_t i = 0; i < runs.size(); ++i) {
      const JournalRun& r = runs[i];
      out << (i ? ",\n " : "") << "{\"run_id\":" << Quoted(r.run_id) << ",\"code\":" << Quoted(r.code)
          << ",\"trigger\":" << Quoted(r.trigger) << ",\"started\":" << Quoted(IsoTime(r.started, r.offset_minutes))
          << ",\"ended\":" << Quoted(IsoTime(r.ended, r.offset_minutes)) << ",\"outcome\":" << Quoted(OutcomeWord(r.status))
          << ",\"result\":" << Quoted(r.result) << ",\"files\":" << r.files << ",\"bytes\":" << r.bytes
          << ",\"rows\":" << r.rows << ",\"units\":[";
      for (size_t u = 0; u < r.units.size(); ++u)
        out << (u ? "," : "") << "{\"unit\":" << Quoted(r.units[u].unit) << ",\"rows\":" << r.units[u].rows << "}";
      out << "]}";
    }
    out << "]\n";
    return 0;
  }
  // Only the text form says that there are no runs; the JSON form has returned above with an empty
  // array, which a program can read like any other.
  if (runs.empty()) {
    out << "Нет записей о выгрузках в журнале " << journal.path() << "\n";
    return 0;
  }
  // The target column as wide as the longest code shown.
  int width = 6;
  // Starts from 6, the length of the heading "target", so short codes do not push the heading out
  // of line.
  for (const JournalRun& r : runs) width = std::max(width, static_cast<int>(r.code.size()));
  char line[256];
  std::snprintf(line, sizeof line, "%-25s  %-*s  %-8s  %-7s  %6s  %12s  %10s\n", "time", width, "target", "trigger",
                "outcome", "files", "bytes", "rows");
  out << line;
  for (const JournalRun& r : runs) {
    std::snprintf(line, sizeof line, "%-25s  %-*s  %-8s  %-7s  %6lld  %12lld  %10lld\n",
                  IsoTime(r.started, r.offset_minutes).c_str(), width, r.code.c_str(), r.trigger.c_str(),
                  OutcomeWord(r.status).c_str(), static_cast<long long>(r.files), static_cast<long long>(r.bytes),
                  static_cast<long long>(r.rows));
    out << line;
  }
  return 0;
}

namespace {

// The run to send again, refusing with the reason (exit 1).
bool ChooseRun(Journal& journal, const std::string& code, const std::string& at, JournalRun& chosen) {
  // The first run that fits is taken, so the order in which Runs returns them decides which one
  // "the last" is.
  for (JournalRun& r : journal.Runs(code, -1, true, true)) {
    // A resend keeps no copies of its own: it sent those of its run.
    if (r.trigger == kTriggerResend) continue;
    // The first 16 characters are the date and time up to the minute, "2024-05-01T09:30", in the
    // UTC offset recorded with the run. That is the form -history prints, so a time can be copied
    // from there.
    if (!at.empty() && IsoTime(r.started, r.offset_minutes).compare(0, 16, at) != 0) continue;
    chosen = std::move(r);
    return true;
  }
  std::cerr << "Нет успешной выгрузки " << code << (at.empty() ? "" : " в " + at) << " в журнале " << journal.path()
            << "\n";
  return false;
}

// Every copy is there and as it was delivered; nothing goes otherwise.
bool CopiesIntact(const JournalRun& run) {
  // A run without files would otherwise pass the loop below untested and be reported as sent
  // again.
  if (run.file_list.empty()) {
    std::cerr << "Выгрузка " << run.code << " " << IsoTime(run.started, run.offset_minutes)
              << " не передала ни одного файла\n";
    return false;
  }
  // All files are checked before the first one is sent: if the third copy is damaged, the first
  // two do not go out either.
  for (const JournalFile& f : run.file_list) {
    if (f.kept.empty()) {
      std::cerr << "Нет сохранённой копии файла " << f.name << " выгрузки " << run.code << " "
                << IsoTime(run.started, run.offset_minutes)
                << ": копии файлов сохраняются, только когда в разделе [Journal] задан KeepDays больше 0\n";
      return false;
    }
    std::string sha;
    try {
      sha = FileSha256(f.kept);
    } catch (const std::exception& e) {
      std::cerr << e.what() << "\n";
      return false;
    }
    // The sum recorded in the journal is the reference; a copy edited or cut short since then
    // gives another one and stops the resend.
    if (sha != f.sha256) {
      std::cerr << "copy of " << f.kept << " changed since " << IsoTime(run.ended, run.offset_minutes) << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace

int ResendCommand(const std::string& code_given, const std::string& at, std::ostream& out) {
  // From here on the table's spelling is used, since the journal is searched by this code. An
  // unknown code returns before the log is opened.
  const std::string code = KnownCode(code_given);
  if (code.empty()) return 2;
  const int t = FindTargetByCode(code);
  TLogger::Init(3, false);
  TLogger::LogAppStart(true);
  // Follows the progress: 2 while settings and journal are being opened, 1 once a run is looked
  // for, 0 after the last file was delivered.
  int status = 2;
  try {
    TMainForm form(nullptr);
    if (const std::string error = form.ReadSettings(); !error.empty()) {
      TLogger::LogStrTime(error, LogPriority::Error);
      std::cerr << error << "\n";
      TLogger::LogAppFinish(false);
      return 2;
    }
    Journal journal(Journal::DefaultPath(), SettingsOfJournal());
    JournalRun chosen;
    status = 1;
    // The copies are looked at only when a run was found; both functions have printed their reason
    // when they return false, and status is then still 1.
    if (ChooseRun(journal, code, at, chosen) && CopiesIntact(chosen)) {
      TLogger::LogStrTime("Повторная отправка файлов выгрузки " + TargetName(t) + " " +
                          IsoTime(chosen.started, chosen.offset_minutes));
      JournalRun resend;
      resend.code = code;
      resend.trigger = kTriggerResend;
      resend.started = std::chrono::system_clock::now();
      resend.run_id = Journal::RunIdAt(resend.started);
      resend.offset_minutes = LocalOffsetMinutes(resend.started);
      // The destination comes from the settings as they are now, not from those of the day of the
      // run: after a change of server the old files go to the new one.
      const DeliveryRecord record = DeliveryOf(form.Params, t);
      std::unique_ptr<Destination> destination = MakeDestination(record);
      try {
        for (const JournalFile& f : chosen.file_list) {
          // An entry with a replace_path was delivered by replacing the contents of a folder, and
          // has to go out the same way.
          if (f.replace_path.empty()) destination->Deliver(f.kept, f.sub_dir);
          else destination->ReplaceFolderContents(f.kept, f.replace_path);
          JournalFile sent = f;
          sent.destination = DestinationText(record, f.sub_dir);
          sent.reply = destination->LastReply();
          // The new entry owns no copies; the file it was sent from belongs to the chosen run.
          sent.kept.clear();
          resend.bytes += f.bytes;
          // Added only after the delivery went through. If the second of three files fails, the
          // list holds one, the third is not tried and the closing line says 1 of 3.
          resend.file_list.push_back(std::move(sent));
        }
        status = 0;
      } catch (const std::exception& e) {
        resend.status = RunStatus::kFailed;
        resend.result = ExportErrorPrefix(t) + e.what();
        TLogger::LogStrTime(resend.result, LogPriority::Error);
        std::cerr << resend.result << "\n";
      }
      resend.files = static_cast<int64_t>(resend.file_list.size());
      resend.ended = std::chrono::system_clock::now();
      // Recorded after a failure as well, with the files that did go out and the error text.
      if (journal.settings().enabled) journal.Record(resend);
      out << "Отправлено повторно файлов: " << resend.files << " из " << chosen.file_list.size() << " (" << code
          << " " << IsoTime(chosen.started, chosen.offset_minutes) << ")\n";
    }
  } catch (const std::exception& e) {
    TLogger::LogStrTime(e.what(), LogPriority::Error);
    std::cerr << e.what() << "\n";
    // An exception after the delivery, for example from recording it, turns 0 into 1; a status of
    // 1 or 2 keeps its meaning.
    status = status == 0 ? 1 : status;
  }
  TLogger::LogAppFinish(status == 0);
  return status;
}

namespace {

// Where a dry run's files go: DIR/<sub_dir>/<name>, nowhere else.
struct DryFile {
  std::string name, sub_dir, path;
  int64_t bytes = 0;
};

// Stands in for the real destination during a dry run: it copies each file below dir_ and notes it
// in files_. The list belongs to the caller and is held by reference, so it must outlive this
// object.
class DryRunFolder : public Destination {
 public:
  DryRunFolder(std::string dir, std::vector<DryFile>& files) : dir_(std::move(dir)), files_(files) {}

  void Deliver(const std::string& file, const std::string& sub_dir) override {
    Place(file, sub_dir, ExtractFileName(file));
  }
  void ReplaceFolderContents(const std::string& file, const std::string& path) override {
    // The replaced folder and the file name are both derived from path, not from the working file,
    // so the result lies where the real delivery would put it, only below dir_.
    Place(file, ReplacedFolder(path), ExtractFileName(NormalizePath(path)));
  }

 private:
  void Place(const std::string& file, const std::string& sub_dir, const std::string& name) {
    const std::string sub = NormalizePath(sub_dir);
    // Any ".." is refused, even inside a name, because it could lead out of the dry-run folder.
    if (sub.find("..") != std::string::npos) throw Error("Недопустимая папка " + sub_dir);
    const std::string folder = AddPathDelim(dir_ + (sub.empty() ? "" : sub));
    ForceFolder(folder);
    CopyFileIntoPlace(file, folder + name);
    struct stat st;
    // The size is that of the source file; if it cannot be read, 0 is noted and the run goes on.
    files_.push_back({name, sub_dir, folder + name, stat(file.c_str(), &st) == 0 ? st.st_size : 0});
  }

  std::string dir_;
  std::vector<DryFile>& files_;
};

// to given: missing (made) or an empty folder that is no link. Otherwise a
// new temporary folder.
std::string DryRunDir(const std::string& to) {
  if (to.empty()) {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so pattern must be a writable string and holds the real
    // name afterwards. The folder is new and open to its owner only.
    std::string pattern = AddPathDelim(base && *base ? base : "/tmp") + "qenexport-dry-run-XXXXXX";
    if (!mkdtemp(pattern.data())) throw Error("Невозможно создать временную папку : " + LastErrorText());
    return AddPathDelim(pattern);
  }
  struct stat st;
  // lstat looks at the name itself. stat would follow a link and report the folder behind it, and
  // the test for links below could not work.
  if (lstat(to.c_str(), &st) != 0) {
    // Only a missing name leads to mkdir, and that makes the last part alone: for "/a/b" the
    // folder "/a" must exist already.
    if (errno != ENOENT || mkdir(to.c_str(), 0700) != 0)
      throw Error("Невозможно создать папку " + to + " : " + LastErrorText());
    return AddPathDelim(to);
  }
  if (S_ISLNK(st.st_mode)) throw Error("Папка " + to + " - ссылка: укажите в --to саму папку");
  if (!S_ISDIR(st.st_mode)) throw Error(to + " - не папка");
  std::error_code ec;
  // When the folder cannot be read is_empty reports through ec, and that counts as not empty.
  if (!std::filesystem::is_empty(to, ec) || ec)
    throw Error("Папка " + to + " не пуста: пробная выгрузка пишет только в пустую или новую папку");
  return AddPathDelim(to);
}

}  // namespace

int DryRunCommand(const std::string& code_given, const std::string& to, bool json, std::ostream& out) {
  const std::string code = KnownCode(code_given);
  if (code.empty()) return 2;
  const int t = FindTargetByCode(code);
  std::string dir, work;
  try {
    dir = DryRunDir(to);
    const char* base = std::getenv("TMPDIR");
    std::string pattern = AddPathDelim(base && *base ? base : "/tmp") + "qenexport-dry-work-XXXXXX";
    if (!mkdtemp(pattern.data())) throw Error("Невозможно создать временную папку : " + LastErrorText());
    work = AddPathDelim(pattern);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }
  // Deletes the working folder on each way out from here, including the early returns and an
  // exception. The folder with the results, dir, is left for the user.
  struct RemoveWork {
    std::string dir;
    ~RemoveWork() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } remove_work{work};

  std::string result;
  std::vector<DryFile> files;
  {
    TMainForm form(nullptr);
    if (const std::string error = form.ReadSettings(); !error.empty()) {
      std::cerr << error << "\n";
      return 2;
    }
    ExporterFn fn = FindExporter(t);
    if (!fn) {
      std::cerr << UnknownTargetText(code) << "\n";
      return 2;
    }
    // No observers: no results, no journal, no alert, no metrics.
    ExportEnv env{form.Params, work, form.Database, nullptr, std::make_shared<const RunObservers>()};
    // The lambda holds dir and files by reference; both are declared outside the block, so they
    // are still there for the comparison after the form is gone.
    env.make_destination = [&](const TParam&, int) { return std::make_unique<DryRunFolder>(dir, files); };
    env.choices.dry_run = true;
    // An empty text means success; otherwise it is the error, printed at the end and turned into
    // exit code 1.
    result = fn(env);
  }

  Journal journal(Journal::DefaultPath(), SettingsOfJournal());
  if (json) out << "{\"target\":" << Quoted(code) << ",\"dir\":" << Quoted(dir) << ",\"ok\":"
                << (result.empty() ? "true" : "false") << ",\"result\":" << Quoted(result) << ",\"files\":[";
  for (size_t i = 0; i < files.size(); ++i) {
    const DryFile& f = files[i];
    const std::string shown = f.sub_dir.empty() ? f.name : AddPathDelim(NormalizePath(f.sub_dir)) + f.name;
    std::optional<JournalFile> earlier;
    std::optional<FileDifference> d;
    std::string problem;
    // Caught per file: a copy that is missing or unreadable costs this file its comparison, with
    // the reason shown in its place, and the others are still compared.
    try {
      earlier = journal.LastKeptCopy(code, f.name, f.sub_dir);
      if (earlier) d = CompareFiles(earlier->kept, f.path);
    } catch (const std::exception& e) {
      problem = e.what();
    }
    if (json) {
      out << (i ? "," : "") << "{\"name\":" << Quoted(shown) << ",\"bytes\":" << f.bytes;
      // d is set only when an earlier copy was found and compared. Without it the entry carries
      // "earlier" with the reason, so a reader of the JSON has to expect either form.
      if (d)
        out << ",\"compared_by\":" << (d->records ? "\"records\"" : "\"lines\"") << ",\"added\":" << d->added
            << ",\"removed\":" << d->removed << ",\"unchanged\":" << d->unchanged;
      else out << ",\"earlier\":" << Quoted(problem.empty() ? "no earlier copy" : problem);
      out << "}";
      continue;
    }
    out << shown << "\t" << f.bytes << " bytes\t";
    if (d)
      out << (d->records ? "records" : "lines") << ": " << d->added << " added, " << d->removed << " removed, "
          << d->unchanged << " unchanged\n";
    else out << (problem.empty() ? "no earlier copy" : problem) << "\n";
  }
  if (json) out << "]}\n";
  else out << "Файлы пробной выгрузки (ничего не передано): " << dir << "\n";
  if (!result.empty()) std::cerr << result << "\n";
  // Only the export decides the exit code; differences from the earlier copy, or a failed
  // comparison, do not change it.
  return result.empty() ? 0 : 1;
}

}  // namespace qen
