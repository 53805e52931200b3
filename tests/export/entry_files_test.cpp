// The text entry files over rows held in memory: how a cell is written,
// what an empty result does, that one client's failing rows leave the
// other clients' files alone, and the policies of the client loop.
#include <gtest/gtest.h>

#include <ibase.h>  // SQL_TEXT

#include <map>
#include <optional>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/log.h"
#include "db/connection.h"
#include "export/entry_files.h"
#include "export/skeleton.h"
#include "support/memory_rows.h"
#include "support/recording_destination.h"
#include "support/test_support.h"

using namespace qen;

namespace {

constexpr int kTarget = 1;

TEST(EntryFiles, CellTexts) {
  struct Case {
    Value value;
    Cell cell;
    std::string expected;
    int sql_type = 0;
    int scale = 0;
    char separator = ';';
  };
  const std::vector<Case> cases = {
      {Value::Text("Да   "), Cell::kText, "Да", SQL_TEXT},  // the CHAR padding goes
      {Value::Text("Да   "), Cell::kQuoted, "\"Да\"", SQL_TEXT},
      {Value::Text(" a "), Cell::kText, " a "},  // a VARCHAR keeps its blanks
      {Value::Text("1,5"), Cell::kPoint, "1.5"},
      {Value::Text("1.5"), Cell::kComma, "1,5"},
      {Value::Text("a;b;c"), Cell::kNoSemicolon, "a,b,c"},
      {Value::Float(12.5), Cell::kMoney, "12,50"},
      {Value::Float(12.5), Cell::kMoneyPoint, "12.50"},
      {Value::Float(2.5), Cell::kScalePoint, "2.500", 0, -3},
      {Value::Float(7), Cell::kScalePoint, "7"},
      // Text is cleaned for the file's fields after the replacement; numbers never are.
      {Value::Text("a;b\r\nc"), Cell::kText, "a,b  c"},
      {Value::Text("1.5|2"), Cell::kComma, "1;5|2", 0, 0, ','},
      {Value::Text("ОАО \"Т\",\t1"), Cell::kQuoted, "\"ОАО \"\"Т\"\", 1\"", 0, 0, ','},
      {Value::Float(2.5), Cell::kText, "2,5"},
  };
  for (const auto& c : cases) {
    test::MemoryRows rows("qrData", {"F"}, {{c.value}});
    rows.Def(0).FixedChar = c.sql_type == SQL_TEXT;
    rows.Def(0).Scale = c.scale;
    EXPECT_EQ(CellText(rows, 0, c.cell, TextFields(c.separator)), c.expected) << c.expected;
  }
}

// A preferred field wins only where it is not null; a missing column is
// named with the query.
TEST(EntryFiles, BoundRowLayout) {
  test::MemoryRows rows("qrData", {"NAME", "PPRICE", "PRICE"},
                        {{Value::Text("Бинт"), Value::Null(), Value::Float(3)},
                         {Value::Text("Йод"), Value::Float(1.5), Value::Float(2)}});
  const RowLayout between{{{"NAME"}, {"PRICE", Cell::kMoneyPoint, "PPRICE"}}, "|", false, "|end"};
  const RowLayout after{{{"NAME"}, {"PRICE", Cell::kMoney}}, ";", true};
  BoundRow a(rows, between, "P:"), b(rows, after);
  EXPECT_EQ(a.Header(), "NAME|PRICE");
  EXPECT_EQ(a.Line(), "P:Бинт|3.00|end");
  EXPECT_EQ(b.Line(), "Бинт;3,00;");
  rows.Next();
  EXPECT_EQ(a.Line(), "P:Йод|1.50|end");

  const RowLayout missing{{{"NAME"}, {"QTTY"}}, ";"};
  try {
    BoundRow bad(rows, missing);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "qrData: Field 'QTTY' not found");
  }
}

// A run of the target with its deliveries recorded and its own temporary
// folder.
struct EntryRun {
  test::TestInstall inst;
  TParam p;
  std::string tmp = inst.dir() + "Tmp/";
  TDbConnection db;
  std::vector<test::Delivered> delivered;
  std::optional<ExportEnv> env;
  std::optional<ExportRun> run;

  explicit EntryRun(StringList clients = {}) {
    TLogger::Init(3, false);  // the log of this installation
    ForceFolder(tmp);
    p.Targets[kTarget].Clients = std::move(clients);
    env.emplace(ExportEnv{p, tmp, db, nullptr, nullptr});
    env->make_destination = test::RecordInto(delivered);
    run.emplace(*env, kTarget);
  }
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& d : delivered) files[d.name] = Cp1251ToUtf8(d.bytes);
    return files;
  }
};

const RowLayout kLayout{{{"NAME"}, {"PRICE", Cell::kMoneyPoint}}, ";"};

EntryFiles TextFiles() {
  EntryFiles files;
  files.rows = RowsOf(kLayout);
  files.head = [](const ExportEntry&, const Rows& rows) { return std::vector<std::string>{BoundRow(rows, kLayout).Header()}; };
  files.count_log = RecordCountLine;
  return files;
}

// An empty result writes no file; what else happens is the target's own
// policy: a log line, a warning of the run or the end of the run.
TEST(EntryFiles, EmptyResultPolicies) {
  struct Case {
    const char* what;
    std::function<void(ExportRun&, const ExportEntry&)> on_empty;
    std::string error, warning, log;
  };
  const std::vector<Case> cases = {
      {"log", LogNoData("Нет данных по клиенту"), "", "", "Нет данных по клиенту"},
      {"fail", FailNoData(), "Нет данных для выгрузки  ", "", ""},
      {"warn",
       [](ExportRun& run, const ExportEntry& e) { run.AddWarning("Нет данных для " + e.label); },
       "", "Нет данных для А1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EntryRun r;
    EntryFiles files = TextFiles();
    files.on_empty = c.on_empty;
    test::MemoryRows empty("qrData", {"NAME", "PRICE"});
    const ExportEntry entry{.name = "А1", .file = "a1.txt", .label = "А1"};
    std::string error;
    try {
      WriteEntryRows(*r.run, empty, files, entry);
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(r.delivered.empty());
    EXPECT_FALSE(FileExists(r.tmp + entry.file));
    if (!c.warning.empty()) {
      EXPECT_NE(r.run->warnings().find(c.warning), std::string::npos) << r.run->warnings();
    }
    if (!c.log.empty()) {
      EXPECT_NE(r.inst.ReadLog().find(c.log), std::string::npos);
    }
  }
}

// Client 2's second row cannot be written: with a per-entry handler its
// half-written file is dropped and the run goes on; without one the loop
// collects the error, writes client 3 and ends the run afterwards.
TEST(EntryFiles, OneClientFailsTheOthersAreWritten) {
  std::map<std::string, test::MemoryRows> results;
  results.emplace("1", test::MemoryRows("qrData", {"NAME", "PRICE"}, {{Value::Text("Бинт"), Value::Float(3)}}));
  results.emplace("2", test::MemoryRows("qrData", {"NAME", "PRICE"},
                                        {{Value::Text("Йод"), Value::Float(2)}, {Value::Text("Вата"), Value::Text("x")}}));
  results.emplace("3", test::MemoryRows("qrData", {"NAME", "PRICE"}, {{Value::Text("Шприц"), Value::Float(0.5)}}));
  const std::map<std::string, std::string> written = {{"c1.txt", "NAME;PRICE\r\nБинт;3.00\r\n"},
                                                      {"c3.txt", "NAME;PRICE\r\nШприц;0.50\r\n"}};
  const ClientLoop describe{.describe = [](ExportRun&, ExportEntry& e) { e.file = "c" + e.value + ".txt"; },
                            .errors = UnitErrors::kCollect,
                            .error_text = [](const ExportEntry& e,
                                             const std::string& message) { return "[" + e.label + ": " + message + "]"; }};

  for (bool per_entry : {true, false}) {
    SCOPED_TRACE(per_entry ? "per-entry handler" : "collected");
    EntryRun r({"К1=1", "К2=2", "К3=3"});
    EntryFiles files = TextFiles();
    files.on_empty = FailNoData();
    if (per_entry)
      files.on_row_error = [](ExportRun& run, const ExportEntry& e, const std::string& message) {
        run.AddWarning(e.label + " : " + message);
      };
    std::string error;
    try {
      WriteClientFiles(*r.run, describe, [&](const ExportEntry& e) {
        test::MemoryRows& rows = results.at(e.value);
        rows.Rewind();
        WriteEntryRows(*r.run, rows, files, e);
      });
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(r.Files(), written);
    if (per_entry) {
      EXPECT_EQ(error, "");
      EXPECT_NE(r.run->warnings().find("К2 : \"x\" is not a valid floating point value"), std::string::npos)
          << r.run->warnings();
      EXPECT_FALSE(FileExists(r.tmp + "c2.txt"));
    } else {
      EXPECT_EQ(error, "[К2: \"x\" is not a valid floating point value]");
    }
  }
}

// Units 1 and 3 of three fail: the policy says whether the loop goes on
// and which texts the run ends with.
TEST(ClientLoop, UnitErrorPolicies) {
  struct Case {
    UnitErrors errors;
    std::string ran, error;
  };
  const std::vector<Case> cases = {
      {UnitErrors::kEndRun, "1", "x1"},
      {UnitErrors::kKeepLast, "123", "[x3]"},
      {UnitErrors::kCollect, "123", "[x1][x3]"},
  };
  for (const auto& c : cases) {
    EntryRun r({"a=1", "b=2", "c=3"});
    std::string ran, error;
    try {
      ForEachClient(
          *r.run, c.errors,
          [&](const std::string& line) {
            ran += ListValue(line);
            if (ListValue(line) != "2") throw Error("x" + ListValue(line));
          },
          [](const std::string& message) { return "[" + message + "]"; });
    } catch (const Error& e) {
      error = e.what();
    }
    EXPECT_EQ(ran, c.ran) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

// A department unit: no rows and failing rows are warnings of the run, a
// file without records is left alone; only records are counted and
// delivered. The result is let go on every path.
TEST(ClientLoop, DepartmentUnitOutcomes) {
  struct Case {
    const char* what;
    bool rows;
    int64_t records;  // -1: writing fails
    std::string warning;
    bool delivered, discarded;
  };
  const std::vector<Case> cases = {
      {"no rows", false, 0, "Нет данных для выгрузки для отдела ИД = 7 для ИС X", false, false},
      {"failing rows", true, -1, " Отдел ИД = 7 : Ошибка\" : boom", false, true},
      {"no records", true, 0, "", false, false},
      {"records", true, 2, "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EntryRun r;
    test::MemoryRows rows("qrData", {"F"}, c.rows ? std::vector<std::vector<Value>>{{Value::Int(1)}}
                                                  : std::vector<std::vector<Value>>{});
    bool closed = false, discarded = false;
    const std::string file = r.tmp + "7.txt";
    ExportDepartmentUnit(*r.run, rows,
                         {.key = "7",
                          .file = file,
                          .no_data_closing = " для ИС X",
                          .error_literal = " : Ошибка\" : ",
                          .create = [&] { test::WriteFile(file, "x"); },
                          .write = [&]() -> int64_t {
                            if (c.records < 0) throw Error("boom");
                            return c.records;
                          },
                          .discard = [&] { discarded = true; },
                          .close = [&] { closed = true; }});
    EXPECT_TRUE(closed);
    EXPECT_EQ(discarded, c.discarded);
    EXPECT_EQ(r.run->warnings().empty(), c.warning.empty());
    EXPECT_NE(r.run->warnings().find(c.warning), std::string::npos) << r.run->warnings();
    EXPECT_EQ(r.delivered.size(), c.delivered ? 1u : 0u);
  }
}

}  // namespace
