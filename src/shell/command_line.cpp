#include "shell/command_line.h"

#include <algorithm>
#include <cstdlib>

#include "core/codepage.h"
#include "config/run_results.h"
#include "core/log.h"
#include "platform/system.h"

namespace qen {
namespace {

// "-x", "--x" or "/x" → "x"; anything else is not a switch.
bool SwitchName(const std::string& arg, std::string& name) {
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  size_t from = arg.compare(0, 2, "--") == 0 ? 2 : 1;
  name = arg.substr(from);
  return !name.empty();
}

bool IsAny(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (SameTextI(name, n)) return true;
  return false;
}

// A word that is a switch or one of the bare switch words, not a value.
bool IsPlainSwitchWord(const std::string& arg) {
  std::string name;
  return SwitchName(arg, name) || IsAny(arg, {"log_console", "log_verbose", "pass"});
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  bool help = false, version = false, status = false, check = false, list = false;
  auto refuse = [&cl](const std::string& text) {
    if (cl.error.empty()) cl.error = text;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name;
    if (!SwitchName(arg, name)) {
      if (SameTextI(arg, "pass")) break;
      if (!IsAny(arg, {"log_console", "log_verbose"}))
        refuse("Неизвестный параметр командной строки: " + arg);
      continue;
    }
    std::string value;
    const auto eq = name.find('=');
    const bool has_value = eq != std::string::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    if (!has_value && SameTextI(name, "pass")) break;
    if (!has_value && IsAny(name, {"h", "?", "help"})) {
      help = true;
    } else if (!has_value && SameTextI(name, "version")) {
      version = true;
    } else if (!has_value && SameTextI(name, "status")) {
      status = true;
    } else if (!has_value && SameTextI(name, "list-targets")) {
      list = true;
    } else if (!has_value && SameTextI(name, "json")) {
      cl.json = true;
    } else if (!has_value && SameTextI(name, "headless")) {
      cl.headless = true;
    } else if (!has_value && SameTextI(name, "allow-root")) {
      cl.allow_root = true;
    } else if (!has_value && IsAny(name, {"log_console", "log_verbose"})) {
      // read by the log itself
    } else if (SameTextI(name, "run")) {
      // "--run CODE" as well: a following plain word is the code.
      if (!has_value && i + 1 < args.size() && !IsPlainSwitchWord(args[i + 1])) value = args[++i];
      if (value.empty()) refuse("Не указан код ИС: " + arg + " (нужно -run=КОД)");
      cl.run = true;
      cl.run_code = value;
      for (size_t from = 0; !value.empty() && from <= value.size();) {
        const size_t comma = std::min(value.find(',', from), value.size());
        const std::string code = value.substr(from, comma - from);
        if (code.empty()) refuse("Не указан код ИС: " + arg + " (нужно -run=КОД1,КОД2,...)");
        else if (SameTextI(code, "ALL")) cl.run_all = true;
        else cl.run_codes.push_back(code);
        from = comma + 1;
      }
    } else if (SameTextI(name, "retry-for")) {
      if (!has_value && i + 1 < args.size() && !IsPlainSwitchWord(args[i + 1])) value = args[++i];
      char* end = nullptr;
      const long minutes = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || minutes < 1 || minutes > 7 * 24 * 60)
        refuse("Неверное число минут: " + arg + " (нужно --retry-for=МИНУТ, от 1 до 10080)");
      else cl.retry_for = static_cast<int>(minutes);
    } else if (!has_value && SameTextI(name, "accept")) {
      cl.accept = true;
    } else if (SameTextI(name, "release")) {
      if (!has_value && i + 1 < args.size() && !IsPlainSwitchWord(args[i + 1])) value = args[++i];
      if (value.empty()) refuse("Не указан код ИС: " + arg + " (нужно -release=КОД)");
      cl.release_code = value;
    } else if (SameTextI(name, "check")) {
      check = true;
      // "-check CODE" as well: a following plain word is the code.
      if (!has_value && i + 1 < args.size() && !IsPlainSwitchWord(args[i + 1])) value = args[++i];
      if (has_value && value.empty()) refuse("Не указан код ИС: " + arg + " (нужно -check=КОД или -check)");
      cl.check_code = value;
    } else if (SameTextI(name, "config-dir")) {
      if (!has_value && i + 1 < args.size()) value = args[++i];
      if (value.empty()) refuse("Не указан каталог настроек: " + arg + " (нужно --config-dir КАТАЛОГ)");
      cl.config_dir_given = !value.empty();
      cl.config_dir = value;
    } else {
      refuse("Неизвестный параметр командной строки: " + arg);
    }
  }
  if (cl.json && !status && !list) refuse("Параметр --json действует только вместе с -status или --list-targets");
  if ((cl.retry_for > 0 || cl.accept) && !cl.run) refuse("Параметры --retry-for и --accept действуют только вместе с -run");
  if (!cl.release_code.empty() && (cl.run || status || check || list))
    refuse("Параметр -release не сочетается с -run, -status, -check и --list-targets");
  if (check && (cl.run || status)) refuse("Параметр -check не сочетается с -run и -status");
  if (list && (cl.run || status || check))
    refuse("Параметр --list-targets не сочетается с -run, -status и -check");
  // Asking for help is never an error, whatever else was written.
  if (help) cl.action = CommandLine::Action::Help;
  else if (!cl.error.empty()) cl.action = CommandLine::Action::Error;
  else if (version) cl.action = CommandLine::Action::Version;
  else if (status) cl.action = CommandLine::Action::Status;
  else if (check) cl.action = CommandLine::Action::Check;
  else if (list) cl.action = CommandLine::Action::ListTargets;
  return cl;
}

std::string UsageText() {
  const std::string config = platform::ConfigDir();
  const std::string data = TLogger::GetAppDir();
  const std::string results = SeparateResultsFile() ? "  " + ResultsFileName() + "\n      итоги выгрузок (раздел [Результат])\n" : "";
  return "qenexport " QEN_VERSION
         " - выгрузка товарных запасов аптечной сети в информационные системы\n"
         "\n"
         "Использование:\n"
         "  qenexport [-headless] [--config-dir КАТАЛОГ] [--allow-root] [-log_console] [-log_verbose] [-pass ...]\n"
         "  qenexport -run=КОД[,КОД...] | -run=ALL [--retry-for=МИНУТ] [--accept] [--config-dir КАТАЛОГ]\n"
         "  qenexport -release=КОД [--config-dir КАТАЛОГ]\n"
         "  qenexport -check[=КОД] [--config-dir КАТАЛОГ]\n"
         "  qenexport -status [--json] [--config-dir КАТАЛОГ]\n"
         "  qenexport --list-targets [--json] [--config-dir КАТАЛОГ]\n"
         "  qenexport --help | --version\n"
         "\n"
         "Параметры:\n"
         "  (без параметров)       значок в системном трее, когда он доступен, иначе работа без значка:\n"
         "                         выгрузки по расписанию до остановки (SIGTERM, SIGINT, SIGHUP)\n"
         "  -headless              работа без значка (служба)\n"
         "  -run=КОД, --run КОД    выгрузить один раз ИС с этим кодом и завершиться; текст результата\n"
         "                         выводится в стандартный поток ошибок\n"
         "  -run=КОД1,КОД2,...     то же для нескольких ИС; -run=ALL - для всех включённых ИС. Сразу\n"
         "                         выгружается до [PARAM] ПОТОКОВ_ВЫГРУЗКИ ИС (по умолчанию 1 - по\n"
         "                         очереди); код 0, только если все выгрузки успешны\n"
         "  --retry-for=МИНУТ      с -run: доставка, не удавшаяся по временной причине (сервер\n"
         "                         недоступен, обрыв, тайм-аут, ответ 4xx, нет места), повторяется\n"
         "                         без новой выгрузки через 1, 2, 4, 8, 15... мин, пока не пройдёт\n"
         "                         МИНУТ; код 0 после доставки, 1 если повторы не помогли\n"
         "  --accept               с -run: выгрузка доставляется без проверки количества строк\n"
         "                         (MinRowsPercent) один раз\n"
         "  -release=КОД           доставить файлы ИС, задержанные проверкой количества строк\n"
         "                         (каталог данных held/КОД/)\n"
         "  -check, -check=КОД     проверка перед работой, ничего не выгружая: для каждой включённой ИС\n"
         "                         (или только для ИС с этим кодом) - настройки, подготовка запросов в\n"
         "                         базе данных, запись пробного файла в папку выгрузки или на FTP;\n"
         "                         строка на ИС (OK или причина) и итог. Запускайте после каждой\n"
         "                         правки настроек\n"
         "  -status                время и итог последней выгрузки каждой настроенной ИС\n"
         "  --list-targets         все ИС: код, название, формат выгрузки, настроена ли и включена ли\n"
         "                         в файле настроек, вид списка клиентов, описание\n"
         "  --json                 с -status и --list-targets: то же в формате JSON (объект на каждую ИС)\n"
         "  --config-dir КАТАЛОГ   каталог файлов qenexport.ini и QenDB.ini, туда же записываются\n"
         "                         результаты выгрузок (или переменная окружения QEN_CONFIG_DIR;\n"
         "                         по умолчанию каталог программы)\n"
         "  --allow-root           запуск от имени root при установке из пакета (/usr/bin/qenexport);\n"
         "                         без него -run, -headless, -check и запуск без параметров от root\n"
         "                         отклоняются: запускайте runuser -u qenexport -- qenexport ...\n"
         "  -log_console           журнал выводится также в стандартный вывод\n"
         "  -log_verbose           подробный журнал\n"
         "  -pass ...              этот параметр и все следующие не записываются в журнал\n"
         "  -h, -?, --help         эта справка\n"
         "  --version              версия программы\n"
         "Параметры начинаются с \"-\", \"--\" или \"/\", регистр букв не важен.\n"
         "\n"
         "Код завершения:\n"
         "  0  успешно\n"
         "  1  выгрузка (-run) завершилась с ошибкой; проверка (-check) нашла ошибки\n"
         "  2  программа не смогла начать работу: неверный параметр, ошибка настроек, база данных\n"
         "     недоступна, программа уже запущена, неизвестный код ИС\n"
         "\n"
         "Файлы:\n"
         "  " + config + "qenexport.ini\n"
         "      настройки (UTF-8 или Windows-1251)" + std::string(results.empty() ? "; раздел [Результат] - итоги выгрузок" : "") + "\n" + results +
         "  " + config + "QenDB.ini\n"
         "      установка: база данных, суффикс установки, каталог журнала, ключ обновлений\n"
         "  " + data + "Log/qenexport_ГГГГ_ММ.log\n"
         "      журнал (или в каталоге [Log] LogRootDir файла QenDB.ini)\n"
         "  " + data + "Tmp/\n"
         "      рабочие файлы последней выгрузки\n"
         "Каталог данных: $QEN_COMMON_APPDATA, иначе /var/lib/qenexport (программа в /usr/bin),\n"
         "/var/lib (если доступен для записи) или ~/.local/share, затем QEN/qenexport<суффикс\n"
         "установки>/. Программа в /usr/bin: настройки в /etc/qenexport, блокировка в /run/qenexport\n"
         "($RUNTIME_DIRECTORY), если не заданы --config-dir и переменные окружения.\n";
}

}  // namespace qen
