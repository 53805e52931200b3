// Знахарь: a JSON document of the stock per client entry, each packed into
// its own archive; QENWEB: the organisation's preorder price list as one XML
// document.
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/export_units.h"
#include "export/fields.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/json_text.h"
#include "formats/xml.h"

namespace qen {

std::string DOExportWEBAPT(ExportEnv& env);
std::string DOExportZNAHAR(ExportEnv& env);

namespace {

const TargetRecord kWebApt{
    {.rank = 6, .code = "WEBAPT", .name = "QENWEB п/л предзаказа",
     .description = "Прайс-лист предзаказа организации", .output_format = "XML",
     .menu_block = MenuBlock::B, .menu_place = 70, .default_file_ext = ".xml"},
    DOExportWEBAPT};

const TargetRecord kZnahar{
    {.rank = 28, .code = "ZNAHAR", .name = "Знахарь",
     .description = "Документ остатков на каждую запись списка, каждый в своём архиве", .output_format = "ZIP of JSON",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 190, .price_rules = true},
    DOExportZNAHAR};

const char* const kSqlZnahar = QueryText("ZNAHAR", "qrZNAHAR");

// How a field of the Знахарь document is written; the field's tag holds it.
enum JsonForm { kJsonText, kJsonNumber, kJsonPrice, kJsonDate };

const FieldList kZnaharFields = {
    {"EGK", "EGK", true, 0, "egk", kJsonNumber},
    {"NAME", "NAME", true, 120, "name", kJsonText},
    {"QUATITY", "QUATITY", true, 0, "quantity", kJsonNumber},
    {"PRICE", "PRICE", true, 2, "price", kJsonPrice},
    {"MANUFACTURER", "MANUFACTURER", true, 60, "manufacturer", kJsonText},
    {"COUNTRY", "COUNTRY", true, 30, "country", kJsonText},
    {"VALIDDATE", "VALIDDATE", true, 0, "validDate", kJsonDate},
    {"PPRICE", "PPRICE", false, 2, "", kJsonPrice},
};

// One "key": value line of a row. The date is the last field and has no
// comma after it.
std::string JsonFieldLine(const FieldSpec& f, const Value& v, const Value& special_price) {
  const std::string key = "\"" + f.json_key + "\": ";
  switch (f.tag) {
    case kJsonPrice: {
      const Value& price = special_price.IsNull() ? v : special_price;
      return key + ReplaceAll(FormatFloat("#0.00", price.AsDouble()), ",", ".") + ",";
    }
    case kJsonDate:
      return key + "\"" + FormatDateTime("dd.mm.yyyy", v.IsNull() ? DateTime::Zero() : v.AsDateTime()) + "\"";
    case kJsonNumber:
      return key + v.AsText() + ",";
    default:
      // Names come from the database as they are; a backslash or a control
      // character in one must not break the document for its receiver.
      return key + "\"" + JsonEscape(v.AsText()) + "\",";
  }
}

// {"data": [ {...}, ... ]}, one line per field, streamed as the rows come.
void WriteZnaharDocument(TQuery& q, const std::string& path) {
  BoundFields fields(q, kZnaharFields);
  BoundFields special_price(q, {{"PPRICE"}});
  TTextFileWriter out(path, TextEncoding::kUtf8Bom);
  out.WriteLine("{\"data\": [");
  for (bool first = true; !q.Eof(); q.Next(), first = false) {
    if (!first) out.WriteLine("},");
    out.WriteLine("{");
    for (size_t i = 0; i < fields.size(); ++i)
      if (fields.def(i).visible) out.WriteLine(JsonFieldLine(fields.def(i), fields.value(i), special_price.value(0)));
  }
  out.WriteLine("}");
  out.WriteLine("]}");
  out.Close();
}

constexpr UnitRules kZnaharUnits = {
    .layout = UnitLayout::kPerEntry,
    .entry_ext = ".json",
    .clause_prefix = " and ST.DEP_ID in (",
    .unit_log = "Отделы :  ",
    .empty = EmptyResult::kLog,
    .no_data = " Нет данных для выгрузки  ",
    .count_log = " выгружено записей :  ",
    .count_after_delivery = true,
    .pack = true,
    .check_entries_first = true,
};

const char* const kSqlWebApt = QueryText("WEBAPT", "qrWebApt");

}  // namespace

std::string DOExportZNAHAR(ExportEnv& env) {
  return RunSkeleton(env, kZnahar, [](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath();
    run.OpenDatabase();
    // Checked whatever the target's own switch says.
    CheckExpiryConditions(p);
    TQuery q(run.db(), "qrZNAHAR");
    q.SetSQL(kSqlZnahar);
    ApplyExpiryPrices(q, p, kZnahar);
    q.ParamByName("PROP_ID").SetInt(p.PricePropId);
    SetExcludeProps(q, p);
    ExportUnits(run, q, kZnaharUnits, nullptr, WriteZnaharDocument);
  });
}

std::string DOExportWEBAPT(ExportEnv& env) {
  // The error text of this export ends with a carriage return, which is the
  // per-department form of a result that has no warnings.
  return RunSkeleton(
      env, kWebApt,
      [](ExportRun& run) {
        const TParam& p = run.params();
        if (p.Targets[kWebApt].OutPath.empty()) throw Error("Не задан путь выгрузки для \"" + run.name() + "\" ");
        // The price list exists only with a preorder quantity: 0 and every
        // negative value switch preorder off, and the query has no
        // quantity expression without one.
        if (p.DEF_PZAK_QNT <= 0)
          throw Error("  Выгрузка прайс-листа Предзаказа отключена : DEF_PZAK_QNT = " + std::to_string(p.DEF_PZAK_QNT) +
                      " ");
        const std::string& file_name = p.Targets[kWebApt].OutFileName;
        CheckFileNamePart("OUTFNAME", file_name);
        run.OpenDatabase();

        TQuery q(run.db(), "qrWebApt");
        q.SetSQL(kSqlWebApt);
        q.MacroByName("PZAK").SetValue(PreorderQuantityExpression(p));
        SetExcludePropsPreorder(q, p);
        SetSupplierMacros(q, p);
        q.ParamByName("PROP_ID").SetInt(p.PricePropId);
        q.Open();
        if (q.Eof()) throw Error("Нет данных для выгрузки  ");

        // Written as the rows come: the price list can be long.
        const std::string path = run.TmpFile(file_name);
        TXmlWriter doc(path, 1, "WIN1251");
        doc.Open(doc.Name("STOCK"));
        doc.Attribute(doc.Name("STOCK_DATE"), FormatDateTime("dd.mm.yyyy hh:nn:ss", DateTime::Now()));
        doc.Attribute(doc.Name("ALL_STOCK"), "1");
        // The attributes are the columns up to REGION_CODE, named after them.
        const int last = q.FieldIndex("REGION_CODE");
        const int retail = q.FieldIndex("RPRICE");
        const int quantity = q.FieldIndex("QTTY");
        BoundFields prices(q, {{"PPRICE"}, {"PRICE"}, {"RQTTY"}});
        const TXmlName st = doc.Name("ST");
        std::vector<TXmlName> names;
        for (int i = 0; i <= last; ++i) names.push_back(doc.Name(q.FieldName(i)));
        for (; !q.Eof(); q.Next()) {
          doc.Open(st);
          for (int i = 0; i <= last; ++i) {
            std::string text;
            if (i == retail) text = (prices.value(0).IsNull() ? prices.value(1) : prices.value(0)).AsText();
            else if (i == quantity) text = std::to_string(prices.value(2).AsInt() * p.K_QNT);
            else text = q.Field(i).AsText();
            doc.Attribute(names[static_cast<size_t>(i)], text);
          }
          doc.Close();
        }
        doc.Finish();
        TLogger::LogStrTime(" выгружено записей :  " + std::to_string(q.RecordCount()));
        run.Deliver(path);
      },
      {.per_department = true});
}

void DeclareDocumentsTargets() {
  DeclareTarget(kWebApt);
  DeclareTarget(kZnahar);
}

}  // namespace qen
