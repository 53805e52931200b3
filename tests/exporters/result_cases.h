#pragma once
// Runs of one target under several settings, each checked for its whole
// result text and for having delivered nothing into the output folder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exporters/text_files_support.h"
#include "support/export_harness.h"

namespace qen::test {

struct ResultCase {
  std::string settings;     // the target's sections
  std::string result;       // the expected result text
  std::string params = "";  // lines for [PARAM]
};

inline void ExpectResultsWithoutFiles(int t, const std::string& out_folder, const std::vector<ResultCase>& cases) {
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(c.settings, c.params);
    EXPECT_EQ(h.Run(t), c.result) << c.settings;
    EXPECT_TRUE(FolderFiles(out_folder).empty()) << c.settings;
  }
}

}  // namespace qen::test
