// The query text with &macros and :params: names are found outside string
// literals, quoted names and comments, macros put in, parameters turned into
// "?" and written back as literals for the log. The input's NUL-separated
// pieces are the text, then macro name and value pairs; every parameter
// gets the last piece as its text.
#include <cstdlib>

#include "db/connection.h"
#include "db/query.h"
#include "fuzz_input.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> p = fuzz::Pieces(data, size, 16);
  TDbConnection connection;
  TQuery q(connection, "qrFuzz");
  if (p.size() > 2) q.SetFormMacro(p[1], p[2]);
  q.SetSQL(p[0]);
  for (size_t i = 1; i + 1 < p.size(); i += 2) SetMacroIfExists(q, p[i], p[i + 1]);
  q.FinalSQL();
  q.ExpandedSQL();
  for (const std::string& name : q.ParamNames()) {
    TQueryParam* param = q.FindParam(name);
    if (!param) std::abort();  // every name of the text is a parameter
    param->SetText(p.back());
  }
  q.TextWithValues();
  q.ResetToForm();
  q.FinalSQL();
  return 0;
}
