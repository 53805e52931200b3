/*
 * Collects the SQL the exporters open by running the targets with settings put together from the
 * demo ini files. DemoSettings joins and adapts those files, RunEveryTarget hands them to the
 * harness and records queries through an observer on TQuery, and CheckFileText turns one target's
 * records into text.
 */
#include "support/query_capture.h"

#include <dirent.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include "config/targets.h"
#include "core/format.h"
#include "db/query.h"

namespace qen::test {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> DemoFiles() {
  const std::string dir = std::string(QEN_SOURCE_DIR) + "/scripts/demo/";
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".ini" && n != "base.ini") names.push_back(n);
    }
    closedir(d);
  }
  // readdir gives no fixed order, so the names are sorted; base.ini is left out above and put
  // first here.
  std::sort(names.begin(), names.end());
  names.insert(names.begin(), "base.ini");
  for (auto& n : names) n = dir + n;
  return names;
}

}  // namespace

std::string DemoSettings(const std::string& out, int variant) {
  std::string text;
  for (const auto& f : DemoFiles()) text += ReadText(f);
  // The harness writes [PARAM] with the fixture's login first; the rest of
  // the demo's [PARAM] follows it.
  text = ReplaceAll(text, "[PARAM]\nUSERNAME=SYSDBA\n", "");
  if (variant == 1) {
    text = ReplaceAll(text, "DEF_PZAK_QNT=1", "DEF_PZAK_QNT=0");
    text = ReplaceAll(text, "DISC_FITDATE=1", "DISC_FITDATE=0");
    text = ReplaceAll(text, "КОНТРОЛЬ_СРОКА_ГОДНОСТИ=1", "КОНТРОЛЬ_СРОКА_ГОДНОСТИ=0");
  }
  std::string folder = out;
  if (!folder.empty() && folder.back() == '/') folder.pop_back();
  return ReplaceAll(text, "@OUT@", folder);
}

std::vector<ExecutedStatement> RunEveryTarget(ExportHarness& harness, int variant) {
  harness.Settings(DemoSettings(harness.out(), variant));
  std::vector<ExecutedStatement> statements;
  std::string code;
  // The lambda holds code by reference, so a statement gets the target set at the start of the
  // current loop pass. It also refers to locals, hence the reset to nullptr before returning.
  TQuery::SetOpenObserver([&](const TQuery& q) {
    statements.push_back({code, q.Name(), q.ExpandedSQL(), q.TextWithValues()});
  });
  for (int t = 0; t < TargetCount(); ++t) {
    code = TargetCode(t);
    harness.Run(t);
  }
  TQuery::SetOpenObserver(nullptr);
  return statements;
}

std::string CheckFileText(const std::vector<ExecutedStatement>& statements, const std::string& code) {
  std::string out = "-- Statements the target " + code + " executes with the demo settings.\n";
  std::set<std::string> seen;
  for (const auto& s : statements) {
    // The code is tested first, so another target's identical text does not enter seen. A repeated
    // text keeps the name it first ran under.
    if (s.code != code || !seen.insert(s.text).second) continue;
    out += "\n-- " + s.name + "\n" + s.text + "\n;\n";
  }
  return out;
}

}  // namespace qen::test
