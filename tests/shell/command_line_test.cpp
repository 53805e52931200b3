// What the command line asks for: the forms accepted since the first
// builds, the new long switches, and what is refused.
#include <gtest/gtest.h>

#include "shell/command_line.h"

using namespace qen;
using Action = CommandLine::Action;

TEST(CommandLineParse, FormsAndRefusals) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string run_code, config_dir, error;
    bool headless;
  };
  const std::string no_code = "Не указан код ИС: -run (нужно -run=КОД)";
  const Case cases[] = {
      {{}, Action::Start, "", "", "", false},
      // the forms of every build so far: "-" or "/", any case, bare log words
      {{"/HEADLESS", "-Log_Console", "log_verbose", "/log_verbose"}, Action::Start, "", "", "", true},
      {{"/RUN=2Gis"}, Action::Start, "2Gis", "", "", false},
      // the GNU form: the code as the next word
      {{"--run", "2Gis", "-headless"}, Action::Start, "2Gis", "", "", true},
      {{"--list-targets", "--json"}, Action::ListTargets, "", "", "", false},
      {{"-status"}, Action::Status, "", "", "", false},
      // nothing from pass on is looked at: it may hold a secret
      {{"-headless", "-pass", "-not-a-switch", "s3cret"}, Action::Start, "", "", "", true},
      {{"pass", "--whatever"}, Action::Start, "", "", "", false},
      {{"-h"}, Action::Help, "", "", "", false},
      {{"/?"}, Action::Help, "", "", "", false},
      {{"--help", "-bogus"}, Action::Help, "", "", "Неизвестный параметр командной строки: -bogus", false},
      {{"--Version"}, Action::Version, "", "", "", false},
      {{"--config-dir", "/etc/q", "-run=AM"}, Action::Start, "AM", "/etc/q", "", false},
      {{"--config-dir=rel/dir", "-status"}, Action::Status, "", "rel/dir", "", false},
      {{"--JSON", "-status"}, Action::Status, "", "", "", false},
      // refused, naming the argument
      {{"-bogus"}, Action::Error, "", "", "Неизвестный параметр командной строки: -bogus", false},
      {{"headless"}, Action::Error, "", "", "Неизвестный параметр командной строки: headless", false},
      {{"-headless=yes"}, Action::Error, "", "", "Неизвестный параметр командной строки: -headless=yes", false},
      {{"-run"}, Action::Error, "", "", no_code, false},
      {{"--run", "-headless"}, Action::Error, "", "", "Не указан код ИС: --run (нужно -run=КОД)", true},
      {{"--list-targets", "-run=AM"}, Action::Error, "AM", "", "Параметр --list-targets не сочетается с -run, -status и -check", false},
      {{"-run=AM", "--json"}, Action::Error, "AM", "", "Параметр --json действует только вместе с -status, --list-targets, -history или --dry-run", false},
      {{"-version", "-run="}, Action::Error, "", "", "Не указан код ИС: -run= (нужно -run=КОД)", false},
      {{"--config-dir"}, Action::Error, "", "",
       "Не указан каталог настроек: --config-dir (нужно --config-dir КАТАЛОГ)", false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"qenexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    CommandLine cl = ParseCommandLine(args);
    EXPECT_EQ(cl.action, c.action) << shown;
    EXPECT_EQ(cl.run_code, c.run_code) << shown;
    EXPECT_EQ(cl.config_dir, c.config_dir) << shown;
    EXPECT_EQ(cl.config_dir_given, !c.config_dir.empty()) << shown;
    EXPECT_EQ(cl.error, c.error) << shown;
    EXPECT_EQ(cl.headless, c.headless) << shown;
  }
}

// -run=A,B,...: the codes in order; ALL among them asks for every
// switched-on target; an empty code is refused.
TEST(CommandLineParse, RunLists) {
  struct Case {
    std::string arg;
    std::vector<std::string> codes;
    bool all;
    std::string error;
  };
  const Case cases[] = {
      {"-run=AM", {"AM"}, false, ""},
      {"-run=AM,2Gis,pl", {"AM", "2Gis", "pl"}, false, ""},
      {"-run=all", {}, true, ""},
      {"-run=AM,", {"AM"}, false, "Не указан код ИС: -run=AM, (нужно -run=КОД1,КОД2,...)"},
      {"-run=,AM", {"AM"}, false, "Не указан код ИС: -run=,AM (нужно -run=КОД1,КОД2,...)"},
  };
  for (const Case& c : cases) {
    CommandLine cl = ParseCommandLine({"qenexport", c.arg});
    EXPECT_EQ(cl.run_codes, c.codes) << c.arg;
    EXPECT_EQ(cl.run_all, c.all) << c.arg;
    EXPECT_EQ(cl.error, c.error) << c.arg;
  }
}

// -check, -check=CODE and -check CODE; a following switch or log word is no code.
TEST(CommandLineParse, CheckForms) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string code, error;
  };
  const Case cases[] = {
      {{"-check"}, Action::Check, "", ""},
      {{"/CHECK=am"}, Action::Check, "am", ""},
      {{"--check", "2Gis", "--config-dir", "/etc/q"}, Action::Check, "2Gis", ""},
      {{"-check", "-log_verbose"}, Action::Check, "", ""},
      {{"-check", "log_console"}, Action::Check, "", ""},
      {{"-check="}, Action::Error, "", "Не указан код ИС: -check= (нужно -check=КОД или -check)"},
      {{"-check", "-run=AM"}, Action::Error, "", "Параметр -check не сочетается с -run и -status"},
      {{"-check", "AM", "-status"}, Action::Error, "AM", "Параметр -check не сочетается с -run и -status"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"qenexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine cl = ParseCommandLine(args);
    EXPECT_EQ(cl.action, c.action) << c.args[0];
    EXPECT_EQ(cl.check_code, c.code) << c.args[0];
    EXPECT_EQ(cl.error, c.error) << c.args[0];
  }
}

// The unattended-night switches: --retry-for and --accept go with -run,
// -release stands alone.
TEST(CommandLineParse, RetryAcceptAndRelease) {
  struct Case {
    std::vector<std::string> args;
    int retry_for;
    bool accept;
    std::string release, error;
  };
  const std::string only_run = "Параметры --retry-for и --accept действуют только вместе с -run";
  const Case cases[] = {
      {{"-run=AM", "--retry-for=90"}, 90, false, "", ""},
      {{"-run=AM", "--retry-for", "5", "--accept"}, 5, true, "", ""},
      {{"-release=AM"}, 0, false, "AM", ""},
      {{"--release", "AM"}, 0, false, "AM", ""},
      {{"-run=AM", "--retry-for=0"}, 0, false, "", "Неверное число минут: --retry-for=0 (нужно --retry-for=МИНУТ, от 1 до 10080)"},
      {{"-run=AM", "--retry-for=5x"}, 0, false, "", "Неверное число минут: --retry-for=5x (нужно --retry-for=МИНУТ, от 1 до 10080)"},
      {{"--accept"}, 0, true, "", only_run},
      {{"--retry-for=5", "-headless"}, 5, false, "", only_run},
      {{"-release"}, 0, false, "", "Не указан код ИС: -release (нужно -release=КОД)"},
      {{"-release=AM", "-run=AM"}, 0, false, "AM", "Параметр -release не сочетается с -run, -status, -check и --list-targets"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"qenexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandLine cl = ParseCommandLine(args);
    EXPECT_EQ(cl.retry_for, c.retry_for) << c.args[0];
    EXPECT_EQ(cl.accept, c.accept) << c.args[0];
    EXPECT_EQ(cl.release_code, c.release) << c.args[0];
    EXPECT_EQ(cl.error, c.error) << c.args[0];
    EXPECT_EQ(cl.action, c.error.empty() ? Action::Start : Action::Error) << c.args[0];
  }
}

TEST(CommandLineParse, JournalSwitches) {
  struct Case {
    std::vector<std::string> args;
    Action action;
    std::string error;
  };
  const Case cases[] = {
      {{"-history"}, Action::History, ""},
      {{"-history=AM", "--limit=5", "--json"}, Action::History, ""},
      {{"-resend=AM"}, Action::Resend, ""},
      {{"-resend=AM@2026-12-01T06:30"}, Action::Resend, ""},
      {{"-run=AM", "--dry-run", "--to=/tmp/x", "--json"}, Action::Start, ""},
      {{"-history="}, Action::Error, "Не указан код ИС: -history= (нужно -history=КОД или -history)"},
      {{"-history", "--limit=0"}, Action::Error, "Неверное число записей: --limit=0 (нужно --limit=N, N от 1)"},
      {{"-history", "--limit=5x"}, Action::Error, "Неверное число записей: --limit=5x (нужно --limit=N, N от 1)"},
      {{"--limit=5"}, Action::Error, "Параметр --limit действует только вместе с -history"},
      {{"-resend=@2026-12-01T06:30"}, Action::Error, "Не указан код ИС: -resend=@2026-12-01T06:30 (нужно -resend=КОД[@ГГГГ-ММ-ДДTЧЧ:ММ])"},
      {{"-resend=AM@yesterday"}, Action::Error, "Неверное время выгрузки: -resend=AM@yesterday (нужно -resend=КОД@ГГГГ-ММ-ДДTЧЧ:ММ)"},
      {{"-resend=AM", "-run=AM"}, Action::Error, "Параметры -history и -resend не сочетаются с -run, -status, -check и --list-targets"},
      {{"-run=AM,PL", "--dry-run"}, Action::Error, "Параметр --dry-run действует только вместе с -run=КОД одной ИС"},
      {{"-run=ALL", "--dry-run"}, Action::Error, "Параметр --dry-run действует только вместе с -run=КОД одной ИС"},
      {{"-run=AM", "--to=/tmp/x"}, Action::Error, "Параметр --to действует только вместе с --dry-run"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"qenexport"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine cl = ParseCommandLine(args);
    EXPECT_EQ(cl.action, c.action) << c.args[0];
    EXPECT_EQ(cl.error, c.error) << c.args[0];
  }
  const CommandLine resend = ParseCommandLine({"qenexport", "-resend=AM@2026-12-01T06:30"});
  EXPECT_EQ(resend.resend_code, "AM");
  EXPECT_EQ(resend.resend_at, "2026-12-01T06:30");
  const CommandLine dry = ParseCommandLine({"qenexport", "-run=AM", "--dry-run", "--to", "/tmp/x"});
  EXPECT_TRUE(dry.dry_run);
  EXPECT_EQ(dry.to_dir, "/tmp/x");
  EXPECT_EQ(ParseCommandLine({"qenexport", "-history", "--limit=7"}).limit, 7);
}
