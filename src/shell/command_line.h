#pragma once
// What the command line asks for. Switches begin with "-", "--" or "/" and
// are matched without regard to case; the bare words log_console,
// log_verbose and pass are accepted as they always were, and nothing after
// pass is looked at (it may be a secret).
#include <string>
#include <vector>

namespace qen {

struct CommandLine {
  enum class Action { Start, Help, Version, Status, Check, ListTargets, History, Resend, Error };
  Action action = Action::Start;
  bool run = false;         // -run=CODE
  std::string run_code;     // as written
  std::vector<std::string> run_codes;  // -run=CODE1,CODE2,...: the codes, in order
  bool run_all = false;     // -run=ALL: every switched-on target
  int retry_for = 0;        // --retry-for=N with -run: minutes the delivery is retried
  bool accept = false;      // --accept with -run: the content guard lets the run through
  std::string release_code;  // -release=CODE: the held files of this target go out
  std::string check_code;   // -check=CODE or -check CODE; empty: every switched-on target
  bool headless = false;
  bool allow_root = false;  // --allow-root: export as root in the packaged layout
  bool json = false;        // --json with -status, --list-targets, -history or --dry-run
  std::string history_code; // -history=CODE; empty: every target
  int limit = 20;           // --limit=N with -history
  std::string resend_code;  // -resend=CODE[@YYYY-MM-DDTHH:MM]
  std::string resend_at;    // the minute after "@", empty: the last successful run
  bool dry_run = false;     // -run=CODE --dry-run
  std::string to_dir;       // --to=DIR with --dry-run
  bool config_dir_given = false;
  std::string config_dir;   // --config-dir DIR or --config-dir=DIR
  std::string error;        // Action::Error: what is wrong, naming the argument
};

// args[0] is the program.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text of --help (Russian, ends with a line feed).
std::string UsageText();

}  // namespace qen
