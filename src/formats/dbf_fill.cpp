#include "formats/dbf_fill.h"

#include <unistd.h>

#include <vector>

#include "core/error.h"
#include "core/rows.h"
#include "formats/dbf.h"

namespace qen {

uint32_t FillDbfFromQuery(Rows& query, TDbfTable& table, const std::string& path) {
  unlink(path.c_str());  // a failing delete shows up when the table is created
  table.CreateTable(path);
  try {
    // Table field of every query field, looked up once.
    std::vector<size_t> target;
    for (int i = 0; i < query.FieldCount(); ++i) {
      int f = table.FieldIndex(query.FieldName(i));
      if (f < 0) throw Error(table.name() + ": Field '" + query.FieldName(i) + "' not found");
      target.push_back(static_cast<size_t>(f));
    }
    for (; !query.Eof(); query.Next()) {
      table.Append();
      for (size_t i = 0; i < target.size(); ++i) table.SetField(target[i], query.Field(static_cast<int>(i)));
      table.Post();
    }
  } catch (...) {
    table.Close();
    throw;
  }
  table.Close();
  return table.RecordCount();
}

}  // namespace qen
