// Знахарь: a JSON document of the stock per client entry, each packed into
// its own archive; QENWEB: the organisation's preorder price list as one XML
// document.
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "export/entry_archives.h"
#include "export/entry_files.h"
#include "export/fields.h"
#include "export/form_routines.h"
#include "export/json_text.h"
#include "export/query_prep.h"
#include "export/xml.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kWebApt = 6;
constexpr int kZnahar = 28;

const char* const kSqlZnahar =
    "select EM.EXT_CODE as EGK,\n"
    "       Replace(Replace(MED.MED_NAME,'\"','`'),'д\\','для ') as NAME,\n"
    "       C.COUNTRY_NAME as COUNTRY,\n"
    "       Replace(V.VENDOR_NAME,'\"','`') as MANUFACTURER,\n"
    "       I.VALID_DATE as VALIDDATE,\n"
    "       cast(Trunc(sum(cast(ST.QTTY as double precision) / I.DIVISOR)) as Integer) as QUATITY,\n"
    "       min(MPP.VAL_NUM) as PPRICE,\n"
    "       cast( min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as Numeric(15,2)) as PRICE\n"
    "\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID\n"
    "        inner join EXT_MED_MULTI EM on EM.CODETYPE = -2 and\n"
    "              EM.MED_ID = ST.MED_ID\n"
    "        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1\n"
    "        left outer join MEDPROPS MP on MP.PROP_ID = 16 and\n"
    "              MP.MED_ID = ST.MED_ID\n"
    "        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and\n"
    "              MPP.MED_ID = ST.MED_ID\n"
    "\n"
    "where ST.QTTY > 0 and I.GOOD\n"
    "      &SDEPS\n"
    "      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN\n"
    "      &EXCLUDEPROPS\n"
    "group by 1,2,3,4,5\n"
    "Order by 1";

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
int64_t WriteZnaharDocument(TQuery& q, const std::string& path) {
  BoundFields fields(q, kZnaharFields);
  BoundFields special_price(q, {{"PPRICE"}});
  LineFile out(path, TextEncoding::kUtf8Bom);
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
  return q.RecordCount();
}

const EntryArchiveForm kZnaharForm = {
    .file_ext = ".json",
    .dep_prefix = " and ST.DEP_ID in (",
    .entry_log = [](const std::string&, const std::string& departments) { return "Отделы :  " + departments; },
    .no_data_log = " Нет данных для выгрузки  ",
    .count_log = " выгружено записей :  ",
};

const char* const kSqlWebApt =
    "select null as IID,\n"
    "       MED.MED_ID,\n"
    "       MED.MED_NAME,\n"
    "       V.VENDOR_NAME,\n"
    "       C.COUNTRY_NAME,\n"
    "       MK.KIND_ID,\n"
    "       MK.KIND_NAME,\n"
    "       MED.VBARCODE,\n"
    "       cast(null as numeric(15,2)) as RPRICE,\n"
    "       cast(null as numeric(15,2)) as DPRICE,\n"
    "       null as QTTY,\n"
    "       1 as PREPAY_ENABLE,\n"
    "       N.INTER_ID,\n"
    "       N.INTER_NAME,\n"
    "       F.PHARM_ID,\n"
    "       F.PHARM_NAME,\n"
    "       iif(NRC.PROP_ID is null, 0, 1) as IS_NARC,\n"
    "       T.TK_ID,\n"
    "       T.TK_NAME,\n"
    "       TR.TK_ID as TKR_ID,\n"
    "       TR.TK_NAME as TKR_NAME,\n"
    "       MED.ANALOG_ID,\n"
    "       CP.VALID_DATE,\n"
    "       null as NDS,\n"
    "       null as GTD,\n"
    "       CP.REGION_CODE,\n"
    "       min(MPP.VAL_NUM) as PPRICE,\n"
    "       min(CP.RPRICE) as PRICE\n"
    "\n"
    "       &PZAK as RQTTY\n"
    "from CLI_PRICE CP\n"
    "        inner join MEDICINE MED on MED.MED_ID = CP.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID\n"
    "        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID\n"
    "        left outer join INTERNAMES N on N.INTER_ID = MED.INTER_ID\n"
    "        left outer join PHARMGROUP F on F.PHARM_ID = MED.PHARM_ID\n"
    "        left outer join TRADEKIND T on T.TK_ID = MED.TK_ID\n"
    "        left outer join TRADEKIND TR on TR.TK_ID = T.ROOT_ID\n"
    "        left outer join MEDPROPS NRC on NRC.MED_ID = MED.MED_ID and\n"
    "              NRC.PROP_ID = 17 /* нарк */\n"
    "        left outer join MEDPROPS MPP on MPP.PROP_ID = :PROP_ID and\n"
    "              MPP.MED_ID = CP.MED_ID &SUPPLIERLIST_FROM\n"
    "where CP.SHORT_VALID = 0 and\n"
    "      CP.PLQTTY > (select ORDER_NO_BEST_QTTY\n"
    "                   from ORGANIZATION)\n"
    "      &EXCLUDEPROPSZ\n"
    "      &SUPPLIERLIST\n"
    "group by 2, 3, 4, 5, 6, 7, 8, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 26\n"
    "order by 5 desc";

}  // namespace

std::string DOExportZNAHAR(ExportEnv& env);
std::string DOExportWEBAPT(ExportEnv& env);
QEN_REGISTER_EXPORTER(kZnahar, DOExportZNAHAR);
QEN_REGISTER_EXPORTER(kWebApt, DOExportWEBAPT);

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
    ExportEntryArchives(run, q, kZnaharForm, WriteZnaharDocument);
  });
}

std::string DOExportWEBAPT(ExportEnv& env) {
  // The error text of this export ends with a carriage return, which is the
  // per-department form of a result that has no warnings.
  return RunSkeleton(
      env, kWebApt,
      [](ExportRun& run) {
        const TParam& p = run.params();
        if (p.OutPath[kWebApt].empty()) throw Error("Не задан путь выгрузки для \"" + run.name() + "\" ");
        // The price list exists only with a preorder quantity: 0 and every
        // negative value switch preorder off, and the query has no
        // quantity expression without one.
        if (p.DEF_PZAK_QNT <= 0)
          throw Error("  Выгрузка прайс-листа Предзаказа отключена : DEF_PZAK_QNT = " + std::to_string(p.DEF_PZAK_QNT) +
                      " ");
        const std::string& file_name = p.OutFileName[kWebApt];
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

}  // namespace qen
