/*
 * Keeps a run's files in a private folder until the run's body is done, then delivers them, holds
 * them back or saves them for a retry. While the body runs, StagingDestination copies each file
 * into the staging folder. FinishKept then asks the content guard and either moves the folder to
 * the held kind or delivers from it. If that delivery raises, KeepForRetry moves the folder to the
 * retry kind, and delivering_kept_ tells it that the failure came from the delivery and not from
 * the body. SaveKept and LoadKept write and read the manifest that lets a moved folder be used
 * later.
 */
#include "export/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <fstream>
#include <sstream>

#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/progress.h"
#include "delivery/delivery_error.h"
#include "export/content_guard.h"
#include "export/skeleton.h"
#include "platform/file_handles.h"

namespace qen {
namespace {

constexpr const char* kManifest = "manifest";

// The size test leaves a lone "/" as it is.
std::string WithoutSlash(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// Tabs and line breaks would end a field of the manifest.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  return text;
}

// The kinds' folders hold copies of what receivers get: the program's own.
void MakePrivateFolder(const std::string& folder) {
  ForceFolder(folder);
  // Set on every call, so a folder that already existed with wider rights is narrowed to its owner
  // too.
  chmod(WithoutSlash(folder).c_str(), 0700);
}

}  // namespace

// One folder per kind and target, so a target has at most one delivery of each kind and a newer
// one takes its place.
std::string KeptFolder(const std::string& kind, int t) {
  return TLogger::GetAppDir() + kind + "/" + TargetCode(t) + "/";
}

void SaveKept(const KeptDelivery& kept) {
  std::string text = "attempts=" + std::to_string(kept.attempts) + "\nretry_minutes=" +
                     std::to_string(kept.retry_minutes) + "\nuntil_next_run=" + (kept.until_next_run ? "1" : "0") +
                     "\nfirst_failed=" + std::to_string(kept.first_failed) + "\nnext_due=" +
                     std::to_string(kept.next_due) + "\ndeadline=" + std::to_string(kept.deadline) +
                     "\nlast_error=" + OneLine(kept.last_error) + "\nrows=" + std::to_string(kept.rows) + "\n";
  // The number stands before the tab and the free text last, so the reader can split at the first
  // tab.
  for (const UnitRows& u : kept.units) text += "unit=" + std::to_string(u.rows) + "\t" + OneLine(u.unit) + "\n";
  for (const KeptFile& f : kept.files)
    text += std::string("file=") + (f.replace ? "1" : "0") + "\t" + f.name + "\t" + f.where + "\n";
  const std::string file = kept.folder + kManifest;
  // Written beside the manifest and renamed over it at the end, so a reader finds either the old
  // manifest or the whole new one.
  const std::string tmp = file + ".tmp";
  // The error number is passed in because unlink may change errno before the message is built.
  // This always throws, so the code after a call to it does not run.
  auto fail = [&](int err) {
    unlink(tmp.c_str());
    throw Error("Ошибка записи файла " + file + " : " + LastErrorText(err));
  };
  // O_NOFOLLOW refuses a symbolic link under the temporary name, and 0600 limits a newly created
  // file to its owner.
  platform::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) fail(errno);
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    // A signal before anything was written is no failure, and a short write goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    done += static_cast<size_t>(n);
  }
  // Forced to disk before the rename; otherwise a power cut could leave the final name on an empty
  // or partial file.
  if (fsync(fd.get()) != 0 || fd.Close() != 0) fail(errno);
  if (rename(tmp.c_str(), file.c_str()) != 0) fail(errno);
}

// Lines with unknown keys are skipped and absent keys keep the defaults of KeptDelivery, but a bad
// file line rejects the whole manifest, so a delivery is never loaded with a file left out.
std::optional<KeptDelivery> LoadKept(const std::string& folder) {
  std::ifstream in(AddPathDelim(folder) + kManifest, std::ios::binary);
  if (!in) return std::nullopt;
  KeptDelivery kept;
  kept.folder = AddPathDelim(folder);
  std::string line;
  // Text that is no number, or one out of range, counts as 0 instead of failing the load.
  auto number = [](const std::string& v) -> int64_t {
    try {
      return std::stoll(v);
    } catch (const std::exception&) {
      return 0;
    }
  };
  while (std::getline(in, line)) {
    // Split at the first "=", so an error text may contain more of them.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "attempts") kept.attempts = static_cast<int>(number(value));
    else if (key == "retry_minutes") kept.retry_minutes = static_cast<int>(number(value));
    else if (key == "until_next_run") kept.until_next_run = value != "0";
    else if (key == "first_failed") kept.first_failed = number(value);
    else if (key == "next_due") kept.next_due = number(value);
    else if (key == "deadline") kept.deadline = number(value);
    else if (key == "last_error") kept.last_error = value;
    else if (key == "rows") kept.rows = number(value);
    else if (key == "unit" && value.find('\t') != std::string::npos)
      kept.units.push_back({value.substr(value.find('\t') + 1), number(value.substr(0, value.find('\t')))});
    else if (key == "file") {
      // For "1", tab, "0001/a.txt", tab, "out" the tabs are at 1 and 12, and the name is the 10
      // characters between them. The destination is all that follows the second tab.
      const size_t a = value.find('\t'), b = a == std::string::npos ? a : value.find('\t', a + 1);
      if (b == std::string::npos) return std::nullopt;
      KeptFile f{value.substr(0, a) == "1", value.substr(a + 1, b - a - 1), value.substr(b + 1), {}};
      // Only our own numbered sub folders: a manifest never names a file elsewhere.
      if (f.name.find("..") != std::string::npos || f.name.empty() || f.name[0] == '/') return std::nullopt;
      f.source = kept.folder + f.name;
      kept.files.push_back(std::move(f));
    }
  }
  return kept;
}

void MoveKept(KeptDelivery& kept, const std::string& to) {
  const std::string target = AddPathDelim(to);
  // Cleared first because rename cannot replace a folder that still holds files.
  ClearFolder(target, true);
  MakePrivateFolder(ExtractFilePath(WithoutSlash(target)));
  if (rename(WithoutSlash(kept.folder).c_str(), WithoutSlash(target).c_str()) != 0)
    throw Error("Ошибка переноса папки " + kept.folder + " в " + target + " : " + LastErrorText());
  // Changed only after the rename, so when this function raises, folder names the place where the
  // files really are and the caller can drop them there.
  kept.folder = target;
  for (KeptFile& f : kept.files) f.source = target + f.name;
  SaveKept(kept);
}

// The result tells whether there was a folder, which FinishKept uses to log only real
// replacements.
bool DropKept(const std::string& folder) {
  if (!DirectoryExists(WithoutSlash(folder))) return false;
  ClearFolder(AddPathDelim(folder), true);
  return true;
}

// Files go out in the order they were kept, and the first failure ends the loop. If the third of
// five fails, two have been reported through on_delivered, while the kept list still names all
// five.
void DeliverKeptFiles(const KeptDelivery& kept, Destination& destination,
                      const std::function<void(const KeptFile&)>& on_delivered) {
  for (const KeptFile& f : kept.files) {
    const std::string file = kept.folder + f.name;
    if (f.replace) destination.ReplaceFolderContents(file, f.where);
    else destination.Deliver(file, f.where);
    if (on_delivered) on_delivered(f);
  }
}

StagingDestination::StagingDestination(std::string folder) {
  kept_.folder = AddPathDelim(folder);
  // Whatever an earlier run of the target left in staging goes before the first copy.
  ClearFolder(kept_.folder, true);
  MakePrivateFolder(ExtractFilePath(WithoutSlash(kept_.folder)));
  MakePrivateFolder(kept_.folder);
}

void StagingDestination::Deliver(const std::string& file, const std::string& sub_dir) { Keep(file, sub_dir, false); }

void StagingDestination::ReplaceFolderContents(const std::string& file, const std::string& path) {
  Keep(file, path, true);
}

void StagingDestination::Keep(const std::string& file, const std::string& where, bool replace) {
  char number[16];
  // Every file gets a sub folder of its own, 0001, 0002 and so on, because exporters may reuse one
  // work file name for each department. Two files called stock.txt become 0001/stock.txt and
  // 0002/stock.txt.
  std::snprintf(number, sizeof number, "%04zu", kept_.files.size() + 1);
  const std::string name = std::string(number) + "/" + ExtractFileName(file);
  ForceFolder(kept_.folder + number);
  CopyFileOrRaise(file, kept_.folder + name);
  // On disk before a manifest may name it: a retry after a power cut must
  // not deliver a file cut short.
  if (platform::UniqueFd copy(open((kept_.folder + name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); copy)
    fsync(copy.get());
  // Listed only after the copy succeeded; source still names the file in the temporary folder.
  kept_.files.push_back({replace, name, where, file});
}

// ExportRun's part: a run whose files are kept delivers them at its end.

bool ExportRun::keeps_files() const {
  const TargetSettings& target = env_.params.Targets[t_];
  return !env_.choices.dry_run && (target.RetryMinutes > 0 || target.MinRowsPercent > 0);
}

namespace {

// "Too few runs to compare" is said once per target while the program runs.
bool FirstTimeTooFew(int t) {
  // Runs may go on at the same time, so the set is guarded.
  static std::mutex mutex;
  static std::set<int> told;
  std::lock_guard lock(mutex);
  return told.insert(t).second;
}

}  // namespace

std::optional<RunOutcome> ExportRun::FinishKept() {
  // No staging means that files, if any, went straight to the real destination.
  if (!staging_) return std::nullopt;
  const KeptDelivery& kept = staging_->kept();
  const int percent = env_.params.Targets[t_].MinRowsPercent;
  if (percent > 0 && !env_.choices.accept) {
    std::vector<PastRun> past;
    if (env_.choices.history) past = env_.choices.history->LastRuns(TargetCode(t_), kGuardRuns, true);
    if (auto held = GuardVerdict(percent, RowsFetched(), RunProgress::Units(), past)) {
      // A copy is moved, because kept refers to the staging object's own record.
      KeptDelivery moved = kept;
      moved.rows = RowsFetched();
      moved.units = RunProgress::Units();
      // A held target's newer run replaces what was held before.
      MoveKept(moved, KeptFolder(kHeldKind, t_));
      TLogger::LogStrTime(*held + " : файлы " + name() + " оставлены в " + moved.folder +
                              " (выпустить: qenexport -release=" + TargetCode(t_) + ")",
                          LogPriority::Warning);
      // Returned before the drops below, so a delivery waiting for a retry stays as it is.
      return RunOutcome{RunStatus::kHeld, *held};
    }
    if (past.size() < static_cast<size_t>(kGuardLeastRuns) && FirstTimeTooFew(t_))
      TLogger::LogStrTime("Проверка количества строк " + name() + " : мало прошлых выгрузок для сравнения (" +
                          std::to_string(past.size()) + " из " + std::to_string(kGuardLeastRuns) +
                          "), файлы выгружаются");
  } else if (percent > 0) {
    TLogger::LogStrTime("Проверка количества строк " + name() + " пропущена (--accept)");
  }
  // Older files of the target are dropped before the new ones go out, so that they cannot be
  // delivered later over newer data.
  if (DropKept(KeptFolder(kRetryKind, t_)))
    TLogger::LogStrTime("Повтор доставки " + name() + " отменён : доставляются файлы этой выгрузки");
  if (DropKept(KeptFolder(kHeldKind, t_)))
    TLogger::LogStrTime("Задержанные файлы " + name() + " заменены этой выгрузкой");
  // A failure raises past the next line, which leaves the folder in place for KeepForRetry.
  DeliverKept(kept);
  DropKept(kept.folder);
  return std::nullopt;
}

bool ExportRun::KeepForRetry(const std::exception& failure) {
  // The failure came before the delivery, so the set of files may be incomplete and is dropped,
  // not retried.
  if (!staging_ || !delivering_kept_) {
    if (staging_) DropKept(staging_->kept().folder);
    return false;
  }
  delivering_kept_ = false;
  const int minutes = env_.params.Targets[t_].RetryMinutes;
  KeptDelivery kept = staging_->kept();
  // Files may have been staged only for MinRowsPercent; with no RetryMinutes, or a failure that
  // would not pass, there is nothing to wait for.
  if (minutes <= 0 || !IsTransientFailure(failure)) {
    DropKept(kept.folder);
    return false;
  }
  // The delivery that just failed is attempt 1.
  kept.attempts = 1;
  kept.retry_minutes = minutes;
  kept.until_next_run = env_.choices.retry_until_next_run;
  kept.last_error = failure.what();
  kept.rows = RowsFetched();
  kept.units = RunProgress::Units();
  try {
    MoveKept(kept, KeptFolder(kRetryKind, t_));
  } catch (const std::exception& e) {
    // Logged and not raised, so the run still reports the delivery failure, and false tells the
    // caller that no retry is waiting.
    TLogger::LogStrTime(e.what(), LogPriority::Error);
    DropKept(kept.folder);
    return false;
  }
  TLogger::LogStrTime("Доставка " + name() + " будет повторена (RetryMinutes=" + std::to_string(minutes) + ")",
                      LogPriority::Warning);
  return true;
}

void ExportRun::DeliverKept(const KeptDelivery& kept) {
  // Set before the first file, because CountDelivered ignores files while staging is in use and
  // this is false. The real destination is asked for directly, as destination() would hand back
  // the staging folder.
  delivering_kept_ = true;
  DeliverKeptFiles(kept, real_destination(), [this](const KeptFile& f) { CountDelivered(f.source, f.where); });
}

}  // namespace qen
