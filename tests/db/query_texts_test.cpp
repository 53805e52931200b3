// Every query text the exporters send (tests/fixtures/queries, with the
// macros filled as the exporters fill them) prepares and runs through our
// query layer against the fixture database.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "core/codepage.h"
#include "core/log.h"
#include "db/connection.h"
#include "db/query.h"
#include "support/export_harness.h"

using namespace qen;

namespace {

struct QueryText {
  std::string file, name, sql;
};

std::vector<QueryText> LoadQueryTexts() {
  const std::string dir = std::string(QEN_SOURCE_DIR) + "/tests/fixtures/queries/";
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".sql") files.push_back(n);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::vector<QueryText> texts;
  for (const auto& f : files) {
    std::ifstream in(dir + f);
    std::string line, name, sql;
    while (std::getline(in, line)) {
      if (line == ";") {
        if (!sql.empty()) texts.push_back({f, name, sql});
        sql.clear();
        name.clear();
      } else if (sql.empty() && line.rfind("--", 0) == 0) {
        name = line.substr(2);
      } else {
        sql += (sql.empty() ? "" : "\n") + line;
      }
    }
  }
  return texts;
}

// The values the exporters would bind (department 1, the special-price
// property, the default cut-off, the organisation's region, ...).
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

}  // namespace

TEST(QueryTexts, EveryExporterTextPreparesAndRuns) {
  if (!test::FixtureAvailable()) return;
  test::ExportHarness h;  // QenDB.ini of the fixture
  TdmConnect db;
  db.OpenDB(std::getenv("QEN_TEST_FB_USER"), std::getenv("QEN_TEST_FB_PASSWORD"), "");
  auto texts = LoadQueryTexts();
  ASSERT_GT(texts.size(), 100u);
  for (const auto& t : texts) {
    TQuery q(db, "qrData");
    try {
      q.SetSQL(t.sql);
      q.Prepare();
      BindAsTheExportersDo(q);
      q.Open();
      for (; !q.Eof(); q.Next())
        for (int i = 0; i < q.FieldCount(); ++i) q.Field(i).AsText();
    } catch (const std::exception& e) {
      ADD_FAILURE() << t.file << ":" << t.name << ": " << e.what();
    }
  }
  db.Close();
}
