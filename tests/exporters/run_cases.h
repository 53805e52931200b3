#pragma once
// Checks shared by the exporter tests: a table of runs that each start from
// their own settings and end with a known result text and output folder,
// and DBF tables read back through python3-dbfread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/format.h"
#include "exporters/text_files_support.h"
#include "support/export_harness.h"

namespace qen::test {

// One run of target t. In the texts, @OUT@ stands for the output folder and
// @TMP@ for the temporary folder of the run.
struct RunCase {
  int t;
  std::string settings;
  std::string params;  // lines for [PARAM]
  std::string result;
  std::vector<std::string> files;  // what the output folder holds afterwards
};

inline void CheckRunCases(const std::vector<RunCase>& cases) {
  for (const auto& c : cases) {
    ExportHarness h;
    h.Settings(ReplaceAll(c.settings, "@OUT@", h.out()), c.params);
    EXPECT_EQ(h.Run(c.t), ReplaceAll(c.result, "@TMP@", h.form().TmpDir)) << c.settings;
    EXPECT_EQ(FolderFiles(h.out()), c.files) << c.settings;
  }
}

// The field definitions on the first line ("NAME:N6.0"), then one line per
// record with the values as dbfread reads them (None for a blank field), in
// file order or sorted.
inline std::string DbfDump(const std::string& path, bool sorted_records = false) {
  std::string out;
  int rc = RunCommand(
      std::string("/usr/bin/python3 -c \"import dbfread,sys; t=dbfread.DBF(sys.argv[1], encoding='cp866'); "
                  "print(' '.join('%s:%s%d.%d' % (f.name, f.type, f.length, f.decimal_count) for f in t.fields)); "
                  "rs=[tuple(r.values()) for r in t]; ") +
          (sorted_records ? "rs.sort(); " : "") + "[print('|'.join(str(v) for v in r)) for r in rs]\" '" + path + "'",
      &out);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

}  // namespace qen::test
