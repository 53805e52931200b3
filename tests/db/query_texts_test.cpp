// Every statement the exporters execute (made from sql/ with the macros
// filled as the exporters fill them) prepares and runs through our query
// layer against the fixture database, and the real program executes the
// very texts this check prepares.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "config/targets.h"
#include "core/codepage.h"
#include "core/log.h"
#include "db/connection.h"
#include "db/query.h"
#include "support/export_harness.h"
#include "support/program_process.h"
#include "support/query_capture.h"

using namespace qen;

namespace {

// The values the check binds (department 1, the special-price property, the
// default cut-off, the organisation's region, ...): what the exporters
// would bind on a small installation.
void BindAsTheExportersDo(TQuery& q) {
  static const std::map<std::string, int64_t> kValues = {
      {"DEP_ID", 1},      {"PROP_ID", 50},     {"MONTH_SROKGODN", 0}, {"GV_REGION_ID", 77},
      {"SITEPROP_ID", 20}, {"IPROP_ID", 21},   {"PROPGRP", 62},       {"PROPPRICE", 63}};
  for (const auto& name : q.ParamNames()) {
    std::string upper = Utf8Upper(name);
    if (upper == "EXE_NAME") q.ParamByName(name).SetText("QENEXPORT");
    else if (auto it = kValues.find(upper); it != kValues.end()) q.ParamByName(name).SetInt(it->second);
    else ADD_FAILURE() << "no value for parameter " << name;
  }
}

// The statements of a verbose log: the text between "Запрос <name>:" and
// the line ";", per query name in order.
std::vector<std::pair<std::string, std::string>> LoggedStatements(const std::string& log) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(log);
  std::string line, name, text;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (inside) {
      if (line == ";") {
        out.emplace_back(name, text);
        inside = false;
      } else {
        text += line + "\n";
      }
      continue;
    }
    const std::string mark = " Запрос ";
    size_t at = line.find(mark);
    if (at != std::string::npos && !line.empty() && line.back() == ':') {
      name = line.substr(at + mark.size(), line.size() - at - mark.size() - 1);
      text.clear();
      inside = true;
    }
  }
  for (auto& [n, t] : out)
    if (!t.empty()) t.pop_back();  // the line end after the last line
  return out;
}

// A moment the run takes from the clock (MYAPTEXP's orders closed since the
// last export) differs between two runs; everything else must not.
std::string WithoutMoments(const std::string& text) {
  static const std::regex moment(R"('\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d')");
  return std::regex_replace(text, moment, "'<moment>'");
}

}  // namespace

TEST(QueryTexts, EveryTextARunExecutesPreparesAndRuns) {
  if (!test::FixtureAvailable()) return;
  std::set<std::string> texts;
  std::set<std::string> codes;
  for (int variant : {0, 1}) {
    test::ExportHarness h;
    for (const auto& s : test::RunEveryTarget(h, variant)) {
      texts.insert(s.text);
      codes.insert(s.code);
    }
  }
  // The demo settings reach a query of every target.
  for (int t = 0; t < TargetCount(); ++t) EXPECT_TRUE(codes.count(TargetCode(t))) << TargetCode(t) << " ran no query";
  ASSERT_GT(texts.size(), 50u);

  test::ExportHarness h;  // QenDB.ini of the fixture
  TDbConnection db;
  db.OpenDB(std::getenv("QEN_TEST_FB_USER"), std::getenv("QEN_TEST_FB_PASSWORD"), "");
  for (const auto& text : texts) {
    TQuery q(db, "qrData");
    try {
      q.SetSQL(text);
      q.Prepare();
      BindAsTheExportersDo(q);
      q.Open();
      for (; !q.Eof(); q.Next())
        for (int i = 0; i < q.FieldCount(); ++i) q.Field(i).AsText();
    } catch (const std::exception& e) {
      ADD_FAILURE() << text << "\n: " << e.what();
    }
  }
  db.Close();
}

// The program started as an operator starts it, with -log_verbose, runs
// for every target exactly the statements the check above collects and
// prepares, with the same values.
TEST(QueryTexts, TheProgramExecutesTheCheckedTexts) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;
  auto collected = test::RunEveryTarget(h, 0);

  test::Installation inst("_sqltie", false);
  test::TempDir out;
  inst.WriteSettings("", test::DemoSettings(out.path(), 0));
  for (int t = 0; t < TargetCount(); ++t) {
    const std::string code = TargetCode(t);
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& s : collected)
      if (s.code == code && s.name != "qrPred") expected.emplace_back(s.name, WithoutMoments(s.with_values));
    const size_t before = LoggedStatements(inst.Log()).size();
    test::Child run({QEN_PROGRAM, "-run=" + code, "-log_verbose"}, inst.Environment(), "/dev/null", "/dev/null");
    ASSERT_GE(run.Wait(120), 0) << code;
    auto logged = LoggedStatements(inst.Log());
    logged.erase(logged.begin(), logged.begin() + static_cast<long>(before));
    // The program's own start-up statements (database version, update check) come first.
    std::erase_if(logged, [](const auto& s) { return s.first == "qrPred" || s.first == "qrExe"; });
    for (auto& s : logged) s.second = WithoutMoments(s.second);
    EXPECT_EQ(logged, expected) << code;
  }
}
