/*
 * Turns the argument list into a CommandLine and composes the help text. ParseCommandLine makes
 * one pass that splits arguments with SwitchName, stores values and raises local flags, then
 * checks which switches may stand together, and last picks a single action by a fixed priority.
 * Both stages report through refuse, which keeps the first message. Nothing is printed or run
 * here: the caller gets the action with its values, or the error text.
 */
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
  // A lone "-" or "/" is too short to be a switch, and "--" leaves an empty name below, so all
  // three count as plain words and are refused by the parser.
  if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/')) return false;
  size_t from = arg.compare(0, 2, "--") == 0 ? 2 : 1;
  name = arg.substr(from);
  return !name.empty();
}

// Compares the whole name, without regard to case: "HELP" matches "help", "hel" does not.
bool IsAny(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (SameTextI(name, n)) return true;
  return false;
}

// A word that is a switch or one of the bare switch words, not a value.
bool IsPlainSwitchWord(const std::string& arg) {
  // Keeps a switch with an optional value from swallowing its neighbour: in "-check -log_verbose"
  // the second word stays a switch of its own. A word that begins with "/" counts as a switch here
  // too.
  std::string name;
  return SwitchName(arg, name) || IsAny(arg, {"log_console", "log_verbose", "pass"});
}

// "YYYY-MM-DDTHH:MM".
bool ValidMinute(const std::string& text) {
  // The length is tested first, so the fixed positions 4, 7, 10, 13 exist. In "2024-05-01T09:30"
  // these hold "-", "-", "T" and ":", and the other twelve must be digits. Only the shape is
  // checked, not the range of a month or an hour.
  if (text.size() != 16) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool ok = i == 4 || i == 7 ? c == '-' : i == 10 ? (c == 'T' || c == 't') : i == 13 ? c == ':' : c >= '0' && c <= '9';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine cl;
  bool help = false, version = false, status = false, check = false, list = false;
  bool history = false, resend = false, limit_given = false, to_given = false;
  // Parsing goes on after an error, so that a later -help is still seen; the user is told of the
  // first error only.
  auto refuse = [&cl](const std::string& text) {
    if (cl.error.empty()) cl.error = text;
  };
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name;
    if (!SwitchName(arg, name)) {
      // Ends the pass, not the function: the checks on combinations below still apply to what
      // stood before the word.
      if (SameTextI(arg, "pass")) break;
      if (!IsAny(arg, {"log_console", "log_verbose"}))
        refuse("Неизвестный параметр командной строки: " + arg);
      continue;
    }
    std::string value;
    // Split at the first "=" only, so a value may hold more of them: "--to=/a=b" gives the name
    // "to" and the value "/a=b".
    const auto eq = name.find('=');
    const bool has_value = eq != std::string::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name.erase(eq);
    }
    if (!has_value && SameTextI(name, "pass")) break;
    // The !has_value tests make a flag written with a value, such as "-status=1", fall through to
    // the unknown-parameter refusal at the end of the chain instead of being taken as the flag.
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
      // "A,B" has size 3: the first turn takes "A" and moves from to 2, the second finds no comma,
      // takes "B" and moves from to 4, which ends the loop. The test is <= so that "A," still gets
      // a turn at from 2, finds an empty code and is refused. ALL may stand among other codes;
      // they are kept as well.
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
      // end stays null for an empty value, so the test below must ask value.empty() before it
      // reads *end. Text such as "5x" leaves end on the "x" and is refused; a number too large for
      // long comes back as the largest one and fails the range test.
      const long minutes = value.empty() ? 0 : std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end || minutes < 1 || minutes > 7 * 24 * 60)
        refuse("Неверное число минут: " + arg + " (нужно --retry-for=МИНУТ, от 1 до 10080)");
      else cl.retry_for = static_cast<int>(minutes);
    } else if (!has_value && SameTextI(name, "accept")) {
      cl.accept = true;
    } else if (SameTextI(name, "release")) {
      // The code is required here, unlike for -check: a bare -release has nothing to fall back on.
      if (!has_value && i + 1 < args.size() && !IsPlainSwitchWord(args[i + 1])) value = args[++i];
      if (value.empty()) refuse("Не указан код ИС: " + arg + " (нужно -release=КОД)");
      cl.release_code = value;
    } else if (SameTextI(name, "check")) {
      check = true;
      // "-check CODE" as well: a following plain word is the code.
      if (!has_value && i + 1 < args.size() && !IsPlainSwitchWord(args[i + 1])) value = args[++i];
      // A bare -check means all switched-on targets, but "-check=" is refused, so that a code lost
      // on the way, say from an unset shell variable, does not widen the check to all of them.
      if (has_value && value.empty()) refuse("Не указан код ИС: " + arg + " (нужно -check=КОД или -check)");
      cl.check_code = value;
    } else if (SameTextI(name, "history")) {
      history = true;
      // The next word is not taken as the code here: in "-history CODE" the second word is refused
      // as unknown. The code has to follow "=".
      if (has_value && value.empty()) refuse("Не указан код ИС: " + arg + " (нужно -history=КОД или -history)");
      cl.history_code = value;
    } else if (SameTextI(name, "limit")) {
      limit_given = true;
      char* end = nullptr;
      // Without "=" end stays null, so !has_value must be the first test below. An empty value is
      // refused too, though strtol would give 0 for it.
      const long n = has_value ? std::strtol(value.c_str(), &end, 10) : 0;
      if (!has_value || value.empty() || *end != '\0' || n <= 0 || n > 1000000)
        refuse("Неверное число записей: " + arg + " (нужно --limit=N, N от 1)");
      else cl.limit = static_cast<int>(n);
    } else if (SameTextI(name, "resend")) {
      resend = true;
      // "A@2024-05-01t09:30" gives the code "A" and the minute after the "@"; the small "t"
      // becomes "T" below, because the journal is searched by comparing text. Without "@" find
      // gives npos, substr takes the whole value and resend_at stays empty. "A@" with nothing
      // after it is refused, not read as the last run.
      const size_t at = value.find('@');
      cl.resend_code = value.substr(0, at);
      if (at != std::string::npos) cl.resend_at = value.substr(at + 1);
      if (cl.resend_code.empty()) refuse("Не указан код ИС: " + arg + " (нужно -resend=КОД[@ГГГГ-ММ-ДДTЧЧ:ММ])");
      else if (at != std::string::npos && !ValidMinute(cl.resend_at))
        refuse("Неверное время выгрузки: " + arg + " (нужно -resend=КОД@ГГГГ-ММ-ДДTЧЧ:ММ)");
      else if (!cl.resend_at.empty()) cl.resend_at[10] = 'T';
    } else if (!has_value && SameTextI(name, "dry-run")) {
      cl.dry_run = true;
    } else if (SameTextI(name, "to")) {
      to_given = true;
      // The next word is taken whatever it looks like, without IsPlainSwitchWord: an absolute path
      // begins with "/" and would pass for a switch. The price is that in "--to --json" the second
      // word becomes the folder.
      if (!has_value && i + 1 < args.size()) value = args[++i];
      if (value.empty()) refuse("Не указан каталог: " + arg + " (нужно --to=КАТАЛОГ)");
      cl.to_dir = value;
    } else if (SameTextI(name, "config-dir")) {
      // Taken unconditionally for the same reason as the folder of --to.
      if (!has_value && i + 1 < args.size()) value = args[++i];
      if (value.empty()) refuse("Не указан каталог настроек: " + arg + " (нужно --config-dir КАТАЛОГ)");
      cl.config_dir_given = !value.empty();
      cl.config_dir = value;
    } else {
      refuse("Неизвестный параметр командной строки: " + arg);
    }
  }
  // These checks wait until the pass is over because switches may come in any order: "--json
  // -status" is as good as "-status --json". An error found during the pass stays the one
  // reported, since refuse does not replace it.
  if (cl.json && !status && !list && !history && !cl.dry_run)
    refuse("Параметр --json действует только вместе с -status, --list-targets, -history или --dry-run");
  if (limit_given && !history) refuse("Параметр --limit действует только вместе с -history");
  if (to_given && !cl.dry_run) refuse("Параметр --to действует только вместе с --dry-run");
  // "-run=ALL" leaves run_codes empty and "-run=A,ALL" sets run_all, so both are refused along
  // with "-run=A,B": a dry run writes to one folder for one target.
  if (cl.dry_run && (!cl.run || cl.run_all || cl.run_codes.size() != 1))
    refuse("Параметр --dry-run действует только вместе с -run=КОД одной ИС");
  if ((history || resend) && (cl.run || status || check || list))
    refuse("Параметры -history и -resend не сочетаются с -run, -status, -check и --list-targets");
  if (history && resend) refuse("Параметр -history не сочетается с -resend");
  // The default 0 of retry_for doubles as "not given", which works because the pass accepts
  // nothing below 1.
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
  else if (history) cl.action = CommandLine::Action::History;
  else if (resend) cl.action = CommandLine::Action::Resend;
  // -run, -release and --dry-run have no action of their own: the action stays Start, and the
  // caller has to look at run, release_code and dry_run to tell them from a plain start. Where
  // several actions were asked for and not refused, the order above decides: "--version -status"
  // gives Version.
  return cl;
}

std::string UsageText() {
  // Both folders are joined straight to file names below, so they have to end with a separator for
  // the paths to read right.
  const std::string config = platform::ConfigDir();
  const std::string data = TLogger::GetAppDir();
  // Empty when the results share the settings file. The same emptiness is tested further down,
  // where the line on qenexport.ini then mentions the results section, so the help names their
  // place in either case.
  const std::string results = SeparateResultsFile() ? "  " + ResultsFileName() + "\n      итоги выгрузок (раздел [Результат])\n" : "";
  // QEN_VERSION has to be a string literal, because it is glued to its neighbours at compile time.
  // The literals up to config form one piece; from there on std::string does the joining.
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
         "  qenexport -history[=КОД] [--limit=N] [--json] [--config-dir КАТАЛОГ]\n"
         "  qenexport -resend=КОД[@ГГГГ-ММ-ДДTЧЧ:ММ] [--config-dir КАТАЛОГ]\n"
         "  qenexport -run=КОД --dry-run [--to=КАТАЛОГ] [--json] [--config-dir КАТАЛОГ]\n"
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
         "  -history[=КОД]         последние выгрузки из журнала выгрузок (всех ИС или ИС с этим кодом),\n"
         "                         новые сначала: время, ИС, запуск, итог, файлы, байты, строки;\n"
         "                         --limit=N - сколько (по умолчанию 20)\n"
         "  -resend=КОД[@ВРЕМЯ]    отправить ещё раз сохранённые копии файлов последней успешной выгрузки\n"
         "                         ИС (или начатой в эту минуту, ГГГГ-ММ-ДДTЧЧ:ММ, как в -history) по\n"
         "                         сегодняшним настройкам; каждая копия сверяется с её SHA-256, при\n"
         "                         расхождении не отправляется ничего. Копии сохраняются, только когда\n"
         "                         задан [Journal] KeepDays\n"
         "  --dry-run              с -run=КОД: выгрузка в папку --to=КАТАЛОГ (новую или пустую; по\n"
         "                         умолчанию временную) без передачи и без записи итогов; по каждому\n"
         "                         файлу - размер и отличия от последней сохранённой копии: строки (DBF:\n"
         "                         записи) добавленные, удалённые, без изменений\n"
         "  --json                 с -status, --list-targets, -history и --dry-run: то же в формате JSON\n"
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
         "  " + data + "journal.sqlite, " + data + "journal/\n"
         "      журнал выгрузок ([Journal] HistoryDays, по умолчанию 400 дней) и сохранённые копии\n"
         "      переданных файлов ([Journal] KeepDays, по умолчанию не сохраняются)\n"
         "Каталог данных: $QEN_COMMON_APPDATA, иначе /var/lib/qenexport (программа в /usr/bin),\n"
         "/var/lib (если доступен для записи) или ~/.local/share, затем QEN/qenexport<суффикс\n"
         "установки>/. Программа в /usr/bin: настройки в /etc/qenexport, блокировка в /run/qenexport\n"
         "($RUNTIME_DIRECTORY), если не заданы --config-dir и переменные окружения.\n";
}

}  // namespace qen
