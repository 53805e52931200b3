#include "shell/main_form.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "config/run_results.h"
#include "config/targets.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/process_info.h"
#include "core/strings.h"
#include "core/version.h"
#include "exporters/registry.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shell/run_report.h"
#include "shell/self_update.h"
#include "shell/tray_menu.h"

namespace qen {

std::string TrayHint(TrayView::State state) {
  switch (state) {
    case TrayView::State::Initialising: return "Выгрузка товарных запасов в ИС. Инициализация.";
    case TrayView::State::Ready: return "Выгрузка товарных запасов в ИС. Готов.";
    case TrayView::State::Processing: return "Выгрузка товарных запасов в ИС. Обработка.";
    case TrayView::State::Waiting: return "Выгрузка товарных запасов в ИС. Ожидание.";
  }
  return {};
}

std::string TrayProgressHint(const ProgressSnapshot& progress) {
  if (!progress.active) return TrayHint(TrayView::State::Processing);
  return "Выгрузка товарных запасов в ИС. Обработка: " + ProgressText(progress);
}

int TrayImage(TrayView::State state) {
  switch (state) {
    case TrayView::State::Ready: return kImageReady;
    case TrayView::State::Processing: return kImageExport;
    case TrayView::State::Initialising:
    case TrayView::State::Waiting: return kImageWaiting;
  }
  return kImageReady;
}

void HeadlessView::ShowMessage(Box box, const std::string& text) {
  TLogger::LogStrTime(text, box == Box::Info ? LogPriority::Info : LogPriority::Error);
  // Under systemd the log line is the journal's entry already.
  if (!TLogger::ToJournal()) std::cerr << text << std::endl;
}

void TMainForm::ShowMessage(TrayView::Box box, const std::string& text) {
  if (tray_) {
    tray_->ShowMessage(box, text);
    return;
  }
  HeadlessView().ShowMessage(box, text);
}

std::string AboutCaption(const std::string& version) {
  return "Выгрузка товарных запасов в ИС v " + version + " " + TLogger::ExeSuffix();
}

std::string AboutCaption() { return AboutCaption(GetFileVersion(platform::ExePath())); }

std::string GetUptimeText(int& seconds) {
  seconds = 0;
  auto boot_tm = platform::BootTime();
  if (!boot_tm) return "Нет данных";
  const DateTime boot{boot_tm->tm_year + 1900, boot_tm->tm_mon + 1, boot_tm->tm_mday,
                      boot_tm->tm_hour, boot_tm->tm_min, boot_tm->tm_sec, 0};
  int64_t s = DateTime::Now().ToSeconds() - boot.ToSeconds();
  if (s < 0) s = 0;
  seconds = static_cast<int>(s);
  return std::to_string(s / 3600) + " ч " + std::to_string(s % 3600 / 60) + " мин " + std::to_string(s % 60) + " сек ";
}

TMainForm::TMainForm(TrayView* tray)
    : wait_after_run([](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }), tray_(tray) {}

void TMainForm::SetIsProcessing(bool value) {
  processing_ = value;
  if (value) {
    if (tray_) {
      tray_->SetActionsSuspended(true);
      tray_->ShowState(TrayView::State::Processing);
    }
    return;
  }
  if (tray_) {
    tray_->SetActionsSuspended(false);
    tray_->ShowState(TrayView::State::Waiting);
  }
  pausing_ = true;
  if (wait_after_run) wait_after_run(5000);
  pausing_ = false;
  if (tray_) tray_->ShowState(TrayView::State::Ready);
}

std::string TMainForm::ReadSettings() {
  try {
    installation_ = ReadInstallation();
  } catch (const std::exception& e) {
    // QenDB.ini in two encodings: the settings stay as they were.
    return std::string("Ошибка инициализации : ") + e.what();
  }
  return LoadSettings();
}

std::string TMainForm::LoadSettings() {
  Database.SetInstallation(*installation_);
  SettingsContext ctx{Params, Enabled, TmpDir,
                      [this](const std::string& user, const std::string& password) {
                        try {
                          Database.OpenDB(user, password, "");
                        } catch (...) {
                          Database.Close();
                          throw;
                        }
                        // At start the update check goes on with this
                        // connection (and the export of -run too).
                        if (!starting_) Database.Close();
                      },
                      [this](bool initialising) {
                        if (tray_) tray_->ShowState(initialising ? TrayView::State::Initialising
                                                                 : TrayView::State::Ready);
                      },
                      &*installation_,
                      [this](const IniFile& ini) {
                        const JournalSettings journal = ReadJournalSettings(ini);
                        journal_ = journal.enabled ? std::make_shared<Journal>(Journal::DefaultPath(), journal) : nullptr;
                        run_observers_ = ProgramRunObservers(ini, journal_);
                      }};
  // A file that cannot be read: the results and the log only.
  run_observers_ = std::make_shared<const RunObservers>(DefaultRunObservers());
  journal_ = nullptr;
  std::string error = qen::ReadSettings(ctx);
  if (tray_) tray_->TargetsChanged();
  return error;
}

bool TMainForm::StartUp() {
  // One attachment for the whole start: every attach costs more than the
  // queries of the start-up together.
  starting_ = true;
  struct EndOfStart {
    TMainForm& form;
    ~EndOfStart() {
      form.starting_ = false;
      if (!form.keep_start_connection) form.Database.Close();
    }
  } end_of_start{*this};
  const std::string version = GetFileVersion(platform::ExePath());
  about_caption = AboutCaption(version);
  if (!installation_) installation_ = ReadInstallation();
  startup_error_ = LoadSettings();
  if (!startup_error_.empty()) {
    TLogger::LogStrTime(startup_error_, LogPriority::Error);
    // In every mode, before what the update check may add: a service
    // manager or a shell shows standard error, not the log (under systemd
    // the log line is on it already).
    if (!TLogger::ToJournal()) std::cerr << startup_error_ << std::endl;
  }
  // The update check runs after a settings error too (a fixed build must be
  // able to reach an installation whose settings the old one cannot read),
  // but only once the settings named a database: before that it could only
  // fail, and its error would hide the real one.
  if (startup_error_.empty() || !Database.DatabaseName().empty()) {
    try {
      CheckForUpdate(Database, platform::ExePath(), true);
    } catch (const ECloseAppSilent&) {
      throw;
    } catch (const std::exception& e) {
      ShowMessage(TrayView::Box::ErrorOk, e.what());
    }
  }
  // The program ends now; "loaded successfully" would be a lie.
  if (!startup_error_.empty()) return false;

  TLogger::LogStrTime("Утилита загружена успешно.");
  TLogger::LogStrTime("Версия : " + version);
  // \\computer\path on Windows; a Linux path brings its own "/".
  std::string exe = RemoveChars(platform::ExePath(), ":,");
  TLogger::LogStrTime("Точка запуска : \\\\" + GetComputerNameStr() + (exe.rfind('/', 0) == 0 ? "" : "\\") + exe);
  TLogger::LogStrTime("Пользователь  : " + platform::UserLogin());
  int seconds = 0;
  TLogger::LogStrTime("Время работы ПК : " + GetUptimeText(seconds));
  if (tray_) tray_->ShowState(TrayView::State::Ready);
  SetIsProcessing(false);
  // The target items show the target names.
  if (tray_) tray_->TargetsChanged();
  return true;
}

ExportEnv TMainForm::Env(const std::string& trigger) {
  ExportEnv env{Params, TmpDir, Database, [this](bool v) { SetIsProcessing(v); }, run_observers_};
  ForRun(env, trigger);
  return env;
}

void TMainForm::ForRun(ExportEnv& env, const std::string& trigger) const {
  env.trigger = trigger;
  env.choices = choices;
  // The content guard compares with the journal's runs unless a test gave
  // records of its own.
  if (!env.choices.history) env.choices.history = History();
  if (journal_) env.make_destination = journal_->RecordingDestinations(nullptr);
}

std::shared_ptr<RunHistory> TMainForm::History() const { return journal_ ? journal_->History() : nullptr; }

double TMainForm::LastRunSeconds(int t) const {
  const double seconds = journal_ ? journal_->LastSeconds(TargetCode(t)) : -1;
  return seconds >= 0 ? seconds : LastExportSeconds(t);
}

std::string TMainForm::ExportByIndex(int i, const std::string& trigger) {
  ExporterFn fn = find_exporter ? find_exporter(i) : FindExporter(i);
  if (!fn) return "???";
  ExportEnv env = Env(trigger);
  if (!run_export_work) return fn(env);
  // Where the threads meet. The export's thread reads the settings record
  // and writes the run results only between this hand-over and its end;
  // meanwhile Busy() is true, so the tray's thread leaves both alone (its
  // commands and ticks do nothing, re-reading the settings included), and
  // the hand-over and the end order every access. The log takes a lock of
  // its own; the progress is the one thing both threads share while the
  // export runs.
  exporting_ = true;
  std::string result;
  try {
    run_export_work([&] { result = fn(env); });
  } catch (...) {
    exporting_ = false;
    throw;
  }
  exporting_ = false;
  return result;
}

std::string TMainForm::SlotTmpDir(int slot) const {
  if (slot == 0) return TmpDir;
  // Beside TmpDir, not in it: emptying TmpDir must not touch another run's
  // files.
  std::string base = TmpDir;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::to_string(slot + 1) + "/";
}

namespace {
const char* const kNotBegun = "Выгрузка не начата: программа остановлена";
}  // namespace

std::vector<size_t> StartOrder(const std::vector<int>& targets, const std::function<double(int)>& seconds) {
  std::vector<std::pair<double, size_t>> known;
  std::vector<size_t> order;
  for (size_t k = 0; k < targets.size(); ++k) {
    const double s = seconds(targets[k]);
    if (s < 0) order.push_back(k);
    else known.emplace_back(s, k);
  }
  std::stable_sort(known.begin(), known.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [s, k] : known) order.push_back(k);
  return order;
}

std::vector<std::string> TMainForm::ExportMany(const std::vector<int>& targets, const std::string& trigger) {
  std::vector<std::string> results(targets.size(), kNotBegun);
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(Params.ExportThreads, 1)),
                                                        targets.size()));
  if (threads <= 1) {
    for (size_t k = 0; k < targets.size(); ++k) {
      if (platform::StopRequested() || exit_requested_) break;
      results[k] = ExportByIndex(targets[k], trigger);
    }
    return results;
  }

  // Every run but the first slot's has a connection of its own, made here
  // before any of them begins (the first slot's connection is the form's,
  // still open after the start-up of -run).
  std::vector<std::unique_ptr<TDbConnection>> own(static_cast<size_t>(threads));
  for (int slot = 1; slot < threads; ++slot) {
    own[static_cast<size_t>(slot)] = std::make_unique<TDbConnection>();
    own[static_cast<size_t>(slot)]->CopySettingsFrom(Database);
  }
  const std::vector<size_t> order = StartOrder(targets, [this](int t) { return LastRunSeconds(t); });
  std::atomic<size_t> next{0};
  auto worker = [&](int slot) {
    ProgressScope progress;
    TDbConnection& db = slot == 0 ? Database : *own[static_cast<size_t>(slot)];
    const std::string tmp = SlotTmpDir(slot);
    for (;;) {
      const size_t n = next++;
      if (n >= order.size()) break;
      const size_t k = order[n];
      if (platform::StopRequested() || exit_requested_) break;
      const int i = targets[k];
      ExporterFn fn = find_exporter ? find_exporter(i) : FindExporter(i);
      if (!fn) {
        results[k] = "???";
        continue;
      }
      TLogger::ThreadTag tag(TargetCode(i));
      // The busy flag is the whole request's, set around it below.
      ExportEnv env{Params, tmp, db, nullptr, run_observers_};
      ForRun(env, trigger);
      try {
        results[k] = fn(env);
      } catch (const std::exception& e) {
        results[k] = ExportErrorPrefix(i) + e.what();
      } catch (...) {
        // Nothing may leave a thread of the pool.
        results[k] = ExportErrorPrefix(i);
      }
    }
  };
  auto run_all = [&] {
    std::vector<std::thread> pool;
    for (int slot = 1; slot < threads; ++slot) pool.emplace_back(worker, slot);
    worker(0);
    for (auto& t : pool) t.join();
  };

  SetIsProcessing(true);
  exporting_ = true;
  try {
    if (run_export_work) run_export_work(run_all);
    else run_all();
  } catch (...) {
    exporting_ = false;
    throw;
  }
  exporting_ = false;
  SetIsProcessing(false);
  return results;
}

void TMainForm::RunExport(int i, bool individual, const std::string& trigger) {
  if (!individual) {
    ExportByIndex(i, trigger);
    return;
  }
  TLogger::LogStrTime("***Запуск индивидуальный " + TargetName(i));
  std::string r = ExportByIndex(i, kTriggerTray);
  // Exit was chosen meanwhile: the outcome is in the log, nobody waits for
  // a box.
  if (exit_requested_) return;
  if (!r.empty())
    ShowMessage(TrayView::Box::ErrorClose, "ОШИБКА выгрузки В Справку \"" + TargetName(i) + "\" . См. лог.");
  else
    ShowMessage(TrayView::Box::Info, "В Справку \"" + TargetName(i) + "\" данные выгружены успешно.");
}

}  // namespace qen
