#pragma once
// Every statement the exporters execute, collected by running every target
// against the fixture database with the demo installation's settings
// (scripts/demo/*.ini). The query check prepares exactly these texts, so it
// checks what the program runs, made from sql/, and nothing copied by hand.
#include <string>
#include <vector>

#include "support/export_harness.h"

namespace qen::test {

struct ExecutedStatement {
  std::string code;         // the target's code
  std::string name;         // the query component's name
  std::string text;         // macros put in, :NAME parameters still there
  std::string with_values;  // as the verbose log shows it: every parameter as its value
};

// The settings of scripts/demo/*.ini as demo.sh composes them, every
// output path below `out`; `variant` 1 switches off the preorder, the
// expiry discounts and the expiry control, so that the other branch of
// their macros is taken too.
std::string DemoSettings(const std::string& out, int variant);

// Runs every target of the table once with those settings and returns the
// statements opened, in the order they ran. A run that fails is no error
// here: what it opened up to then is collected.
std::vector<ExecutedStatement> RunEveryTarget(ExportHarness& harness, int variant);

// Statements of one target as a check file: "-- name" line, text, ";".
std::string CheckFileText(const std::vector<ExecutedStatement>& statements, const std::string& code);

}  // namespace qen::test
