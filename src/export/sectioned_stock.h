#pragma once
// The sectioned stock text some reference services read ("[HEADER]", a time
// stamp line, "[BODY]", then one line per product): one file per department
// of the target's list, from a query on qrData that holds the department's
// stock and, with preorder on, the goods that can be ordered from supplier
// price lists. The exporters differ only in their query text, the layout of
// a row line and where a finished file goes.
#include <cstdint>
#include <functional>
#include <string>

#include "config/settings.h"
#include "core/datetime.h"

namespace qen {

class ExportRun;
class Rows;
class TQuery;

// A department file never holds more rows than this.
inline constexpr int64_t kSectionedStockMaxRows = 20000;

// One product line of a department, as the row layouts use it. med_id is
// empty when the query has no MED_ID column. The texts are ready for a
// "; "-separated field: no control characters, no ";".
struct SectionedStockRow {
  std::string med_id;
  std::string name;
  std::string vendor;
  std::string country;
  std::string price;  // PPRICE when set, otherwise PRICE, as "#0.00" with "."
  int64_t quantity = 0;  // QTTY rounded (halves to even) and multiplied by K_QNT
};

// The query text: the stock part, then, only with preorder on, the preorder
// part with "@PZAK" replaced by the preorder quantity expression, then
// "order by 5 desc".
std::string SectionedStockSql(const TParam& p, const std::string& stock_part, const std::string& preorder_part);

// Puts the text into q and sets the price rules of target t, the property
// filters and, with preorder on, the supplier restriction; then prepares it,
// so that a text the server refuses ends the run before any department.
void PrepareSectionedStockQuery(TQuery& q, const TParam& p, int t, const std::string& sql);

// The two lines after "[HEADER]": the time stamp line for the given moment.
std::string SectionedStockStampLine(const DateTime& now);

struct SectionedStockLayout {
  // The file written in the temporary folder for every department.
  std::string work_file;
  std::function<std::string(const SectionedStockRow&)> row_line;
  // Takes a department's finished file where it belongs.
  std::function<void(int64_t department, const std::string& file)> deliver;
};

// The rows of one department at a time.
struct DepartmentRows {
  // Runs the query for the department; its first row is current.
  std::function<Rows&(int64_t department)> open;
  // Lets the department's result go.
  std::function<void()> close;
};

// Runs the department loop over the client list of the run's target: a
// department without rows or with a row that fails becomes a warning entry
// and the loop goes on; a list line that is not a number, a file that cannot
// be created and a failed delivery end the run.
void ExportSectionedStock(ExportRun& run, const DepartmentRows& rows, const SectionedStockLayout& layout);
// The same over the prepared query q (:DEP_ID, and :PROP_ID when present).
void ExportSectionedStock(ExportRun& run, TQuery& q, const SectionedStockLayout& layout);

}  // namespace qen
