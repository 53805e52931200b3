// Writes, for scripts/check-queries.sh, every statement the exporters
// execute with the demo settings against the fixture database: one file
// <CODE>.sql per target in the folder QEN_QUERY_TEXTS_DIR.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "config/targets.h"
#include "support/query_capture.h"

using namespace qen;

TEST(DumpQueryTexts, WritesTheStatementsOfEveryTarget) {
  const char* dir = std::getenv("QEN_QUERY_TEXTS_DIR");
  ASSERT_TRUE(dir && *dir) << "QEN_QUERY_TEXTS_DIR names the folder to write to";
  if (!test::FixtureAvailable()) return;
  std::vector<test::ExecutedStatement> all;
  for (int variant : {0, 1}) {
    test::ExportHarness h;
    auto part = test::RunEveryTarget(h, variant);
    all.insert(all.end(), part.begin(), part.end());
  }
  std::set<std::string> codes;
  for (const auto& s : all) codes.insert(s.code);
  for (const auto& code : codes) {
    std::ofstream out(std::string(dir) + "/" + code + ".sql", std::ios::binary);
    out << test::CheckFileText(all, code);
    ASSERT_TRUE(out.good()) << code;
  }
}
