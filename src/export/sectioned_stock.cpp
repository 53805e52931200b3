/*
 * Writes one text file per department from a query that is prepared once and reopened with a new
 * department number. SQL text and macros must therefore be settled through SectionedStockSql and
 * PrepareSectionedStockQuery before the export starts. The TQuery overload only wraps opening and
 * closing the query into DepartmentRows; the other overload runs the loop and gives
 * ExportDepartmentUnit callbacks that share one writer. Every department uses the same work file
 * path, so a file must be delivered before the next department overwrites it.
 */
#include "export/sectioned_stock.h"

#include <optional>

#include "core/format.h"
#include "core/log.h"
#include "core/progress.h"
#include "db/query.h"
#include "export/client_loop.h"
#include "export/query_prep.h"
#include "export/skeleton.h"
#include "formats/text_fields.h"
#include "formats/text_writer.h"

namespace qen {
namespace {

// Columns of the query, looked up once per department.
struct Columns {
  // MED_ID may be absent and then keeps a negative index, which ReadRow tests. The other columns
  // raise an error at once when the query lacks them.
  explicit Columns(const Rows& q)
      : med_id(q.FieldIndex("MED_ID")),
        name(Required(q, "MED_NAME")),
        vendor(Required(q, "VENDOR_NAME")),
        country(Required(q, "COUNTRY_NAME")),
        pprice(Required(q, "PPRICE")),
        price(Required(q, "PRICE")),
        qtty(Required(q, "QTTY")) {}

  static int Required(const Rows& q, const char* name) {
    int i = q.FieldIndex(name);
    if (i < 0) q.FieldByName(name);  // raises the missing-field error
    return i;
  }

  int med_id, name, vendor, country, pprice, price, qtty;
};

// The chosen price goes through its field text and is read back as a
// number, so an empty price fails the row.
std::string PriceText(const Value& pprice, const Value& price) {
  // Only a null PPRICE falls back to PRICE; a PPRICE of zero is used and gives "0.00".
  const Value& chosen = pprice.IsNull() ? price : pprice;
  double value = Value::Text(chosen.AsText()).AsDouble();
  // The decimal sign may come out as a comma, so "12,50" is turned into "12.50".
  return ReplaceAll(FormatFloat("#0.00", value), ",", ".");
}

// Row lines are "; "-separated fields below the section markers. A value
// without line breaks can never start a line, so it can never pass for a
// marker; a ";" in it would start a field.
constexpr TextFields kRowFields(';');

SectionedStockRow ReadRow(const Rows& q, const Columns& c, int16_t k_qnt) {
  SectionedStockRow row;
  if (c.med_id >= 0) row.med_id = kRowFields.Of(q.Field(c.med_id));
  row.name = kRowFields.Of(q.Field(c.name));
  row.vendor = kRowFields.Of(q.Field(c.vendor));
  row.country = kRowFields.Of(q.Field(c.country));
  row.price = PriceText(q.Field(c.pprice), q.Field(c.price));
  // Rounding comes before the multiplication: 2.5 with a K_QNT of 10 becomes 2 and then 20, not
  // 25.
  row.quantity = RoundHalfEven(q.Field(c.qtty).AsDouble()) * k_qnt;
  return row;
}

}  // namespace

// The parts are joined without any separator, so the last one used must end with a blank or line
// break before "order by". The quantity expression brings its own leading comma, so "@PZAK" stands
// directly after a select column.
std::string SectionedStockSql(const TParam& p, const std::string& stock_part, const std::string& preorder_part) {
  std::string sql = stock_part;
  if (p.DEF_PZAK_QNT > 0) sql += ReplaceAll(preorder_part, "@PZAK", PreorderQuantityExpression(p));
  return sql + "order by 5 desc";
}

// The macros belong to the text, so SetSQL comes first, and Prepare comes last because the server
// must see the finished clauses.
void PrepareSectionedStockQuery(TQuery& q, const TParam& p, int t, const std::string& sql) {
  q.SetSQL(sql);
  ApplyExpiryPrices(q, p, t);
  SetExcludeProps(q, p);
  SetExcludePropsPreorder(q, p);
  SetSupplierMacros(q, p);
  q.Prepare();
}

std::string SectionedStockStampLine(const DateTime& now) {
  return FormatDateTime("dd.mm.yyyy", now) + " " + FormatDateTime("hh.nn.ss", now) + "; ; ; ; ";
}

void ExportSectionedStock(ExportRun& run, TQuery& q, const SectionedStockLayout& layout) {
  const int64_t prop_id = run.params().PricePropId;
  DepartmentRows rows{[&q, prop_id](int64_t department) -> Rows& {
                        q.ParamByName("DEP_ID").SetInt(department);
                        if (TQueryParam* prop = q.FindParam("PROP_ID")) prop->SetInt(prop_id);
                        q.Open();
                        return q;
                      },
                      [&q] { q.Close(); }};
  ExportSectionedStock(run, rows, layout);
}

void ExportSectionedStock(ExportRun& run, const DepartmentRows& rows, const SectionedStockLayout& layout) {
  const TParam& p = run.params();
  const std::string closing = " для ИС \"" + run.name() + "\" ";
  ForEachClient(run, UnitErrors::kEndRun, [&](const std::string& line) {
    const int64_t department = Value::Text(line).AsInt();
    const std::string key = std::to_string(department);
    RunProgress::SetDepartment(key);
    // Opened outside ExportDepartmentUnit, so a query that fails here is an error of the loop and
    // not of the department's unit.
    Rows& q = rows.open(department);
    // A file whose rows fail stays behind half-written and is not delivered.
    std::optional<TTextFileWriter> file;
    // The writer exists only from create until discard or the end of this department, and write
    // relies on create having run.
    ExportDepartmentUnit(
        run, q,
        {.key = key,
         .no_data_closing = closing,
         .error_literal = " : Ошибка : ",
         .create = [&] { file.emplace(layout.work_file); },
         .write =
             [&] {
               file->WriteLine("[HEADER]");
               file->WriteLine(SectionedStockStampLine(DateTime::Now()));
               file->WriteLine("[BODY]");
               Columns columns(q);
               int64_t count = 0;
               for (; !q.Eof(); q.Next()) {
                 file->WriteLine(layout.row_line(ReadRow(q, columns, p.K_QNT)));
                 // The count is raised after the row is written, so row 20000 is still in the file
                 // and the loop stops behind it.
                 if (++count >= kSectionedStockMaxRows) break;
               }
               // Closed here so that the text is complete before the path goes to deliver.
               file->Close();
               return count;
             },
         .discard = [&] { file.reset(); },
         .close = rows.close,
         .deliver = [&] { layout.deliver(department, layout.work_file); }});
  });
}

}  // namespace qen
