#include "shell/main_form.h"

#include <iostream>
#include <thread>

#include "config/targets.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mixfunc.h"
#include "exporters/registry.h"
#include "platform/system.h"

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

std::string AboutCaption() {
  return "Выгрузка товарных запасов в ИС v " + GetFileVersion(platform::ExePath()) + " " + TLogger::ExeSuffix();
}

std::string GetUptimeText(int& seconds) {
  seconds = 0;
  auto boot = platform::BootTime();
  if (!boot) return "Нет данных";
  int64_t s = DateTime::Now().ToSeconds() - boot->ToSeconds();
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
  if (wait_after_run) wait_after_run(5000);
  if (tray_) tray_->ShowState(TrayView::State::Ready);
}

std::string TMainForm::ReadSettings() {
  SettingsContext ctx{Params, Enabled, TmpDir,
                      [this](const std::string& user, const std::string& password) {
                        try {
                          dmConnect.OpenDB(user, password, "");
                        } catch (...) {
                          dmConnect.Close();
                          throw;
                        }
                        dmConnect.Close();
                      },
                      [this](bool initialising) {
                        if (tray_) tray_->ShowState(initialising ? TrayView::State::Initialising
                                                                 : TrayView::State::Ready);
                      }};
  std::string error = qen::ReadSettings(ctx);
  if (tray_) tray_->TargetsChanged();
  return error;
}

bool TMainForm::FormCreate() {
  startup_error_ = ReadSettings();
  if (!startup_error_.empty()) {
    TLogger::LogStrTime(startup_error_);
    return false;
  }
  TLogger::LogStrTime("Утилита загружена успешно.");
  TLogger::LogStrTime("Версия : " + GetFileVersion(platform::ExePath()));
  // \\computer\path on Windows; a Linux path brings its own "/".
  std::string exe = RemoveChars(platform::ExePath(), ":,");
  TLogger::LogStrTime("Точка запуска : \\\\" + GetComputerNameStr() + (exe.rfind('/', 0) == 0 ? "" : "\\") + exe);
  TLogger::LogStrTime("Пользователь  : " + platform::UserLogin());
  int seconds = 0;
  TLogger::LogStrTime("Время работы ПК : " + GetUptimeText(seconds));
  if (tray_) tray_->ShowState(TrayView::State::Ready);
  SetIsProcessing(false);
  return true;
}

ExportEnv TMainForm::Env() {
  return ExportEnv{Params, TmpDir, dmConnect, [this](bool v) { SetIsProcessing(v); }};
}

std::string TMainForm::ExportByIndex(int i) {
  ExporterFn fn = FindExporter(i);
  if (!fn) return "???";
  ExportEnv env = Env();
  return fn(env);
}

void TMainForm::RunExport(int i, bool individual) {
  if (!individual) {
    ExportByIndex(i);
    return;
  }
  TLogger::LogStrTime("***Запуск индивидуальный " + TargetName(i));
  std::string r = ExportByIndex(i);
  if (!tray_) return;
  if (!r.empty()) tray_->ShowError("ОШИБКА выгрузки В Справку \"" + TargetName(i) + "\" . См. лог.");
  else tray_->ShowInfo("В Справку \"" + TargetName(i) + "\" данные выгружены успешно.");
}

}  // namespace qen
