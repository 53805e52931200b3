// One text file for all configured departments together: RusApteka and
// ВекФарма (semicolons, no header), TZCSV (the whole organisation's stock,
// named by date and organisation) and ПроТаблетки (a zipped CSV).
#include "core/format.h"
#include "db/query.h"
#include "export/entry_files.h"
#include "export/form_routines.h"
#include "export/query_prep.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kTZCSV = 9;
constexpr int kRusApteka = 15;
constexpr int kVekPharma = 18;
constexpr int kProTabletky = 24;

const char* const kSqlRusApteka =
    "SELECT coalesce(em.ext_code,'SA'||med.med_id) as Med_id,\n"
    "       med.med_name,\n"
    "       i.divisor,\n"
    "       sum(st.qtty)as QTTY,\n"
    "       i.rprice,\n"
    "       i.sallprice,\n"
    "       i.valid_date,\n"
    "       c.country_name,\n"
    "       v.vendor_name,\n"
    "       iif(mp.med_id is Null,'Да','Нет') as ISGV,\n"
    "       'Нет' as IsZakaz,\n"
    "       p.docdate as PstDate\n"
    "FROM stock st\n"
    "      INNER JOIN items i ON i.iid=st.iid\n"
    "      inner join medicine med on med.med_id=st.med_id\n"
    "      inner join vendor v on v.vendor_id=med.vendor_id\n"
    "      inner join country c on c.country_id=med.country_id\n"
    "      inner join parties p on p.part_id=i.part_id\n"
    "      LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id\n"
    "      left outer join ext_medicine em on em.codetype=999 and em.med_id=st.med_id\n"
    "WHERE st.dep_id in (&SDEPS) \n"
    "      AND st.qtty>0 and \n"
    "      I.GOOD and\n"
    "      DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>:MONTH_SROKGODN\n"
    "      &EXCLUDEPROPS\n"
    "GROUP BY 1,2,3,5,6,7,8,9,10,11,12\n"
    "Order by 1";

const char* const kSqlVekPharma =
    "select med.med_name,\n"
    "       cast(min(i.rprice/i.divisor) as numeric(15,2)) as Rprice,\n"
    "       Sum(st.qtty) as QTTY\n"
    "\n"
    "From  stock st\n"
    "        inner join items i on i.iid =st.iid\n"
    "        inner join medicine med on med.med_id=i.med_id\n"
    "where st.qtty>0 and I.GOOD\n"
    "      &SDEPS\n"
    "      &EXCLUDEPROPS\n"
    "group by 1\n"
    "ORDER BY 1";

const char* const kSqlTZCSV =
    "select         MED.MED_NAME,V.VENDOR_NAME,        sum(st.qtty) as QTTY,"
    "        Min(i.rprice) as RPrice,        i.valid_date,"
    "        coalesce(i.ivbarcode,med.Vbarcode) as Vbarcode from Stock st"
    "       inner join Items i on i.iid=st.iid"
    "       inner join medicine med on med.med_id=st.med_id"
    "       inner join vendor v on v.vendor_id=med.vendor_id where St.qtty>0 and I.GOOD Group by 1,2,5,6 order by "
    "1,2,5,6";

const char* const kSqlProTabletky =
    "select MED.MED_NAME,\n"
    "       sum(cast(ST.QTTY as double precision) / I.DIVISOR) as QTTY,\n"
    "       min(minvalue(coalesce(&FD_LINES PRD.DPRICE &FD_BRD, I.RPRICE), I.RPRICE)) as PRICE,\n"
    "       V.VENDOR_NAME,\n"
    "       O.PRED_ID * 10000 + O.NODE_ID as ID_APT\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join ORGANIZATION O on 1 = 1\n"
    "        left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1\n"
    "        left outer join MEDPROPS MP on MP.PROP_ID = 16 and\n"
    "              MP.MED_ID = ST.MED_ID\n"
    "where ST.QTTY > 0 and I.GOOD\n"
    "      &SDEPS\n"
    "      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN\n"
    "      &EXCLUDEPROPS\n"
    "group by 1, 4, 5";

const RowLayout kRusAptekaRow = {
    .columns = {{"MED_ID"},
                {"MED_NAME"},
                {"DIVISOR"},
                {"QTTY"},
                {"RPRICE", Cell::kComma},
                {"SALLPRICE", Cell::kComma},
                {"VALID_DATE"},
                {"COUNTRY_NAME"},
                {"VENDOR_NAME"},
                {"ISGV"},
                {"ISZAKAZ"},
                {"PSTDATE"}},
    .sep = ";",
    .after_each = true,
};

const RowLayout kVekPharmaRow = {
    .columns = {{"MED_NAME", Cell::kNoSemicolon}, {"RPRICE", Cell::kComma}, {"QTTY", Cell::kComma}},
    .sep = ";",
    .after_each = true,
};

// Every line starts with the configured address (seven empty columns by
// default).
const RowLayout kTZCSVRow = {
    .columns = {{"MED_NAME", Cell::kQuoted},
                {"VENDOR_NAME", Cell::kQuoted},
                {"QTTY", Cell::kPoint},
                {"RPRICE", Cell::kPoint},
                {"VALID_DATE"},
                {"VBARCODE"}},
    .sep = ",",
    .after_each = true,
};

const RowLayout kProTabletkyRow = {
    .columns = {{"MED_NAME"}, {"QTTY"}, {"PRICE"}, {"VENDOR_NAME"}, {"ID_APT"}},
    .sep = ";",
    .after_each = true,
    .suffix = ";;",
};

// The file OutFileName for the joined department list of the target.
ExportEntry ClientsFile(ExportRun& run, TQuery&) {
  return {.deps = JoinDepartments(run.t(), run.clients()), .file = CheckedOutFileName(run)};
}

// What all four share: a query without rows fails the run, and the record
// count is logged as soon as the file is saved.
EntryFiles OneFile(EntryFiles files) {
  files.on_empty = FailNoData();
  files.count_log = RecordCountLine;
  files.count_before_delivery = true;
  return files;
}

// RusApteka and ВекФарма: both checks, the connection, the property
// exclusion; no price rules.
void PrepareListedStock(ExportRun& run, TQuery& q) {
  run.CheckOutPath();
  run.CheckClients();
  run.OpenDatabase();
  SetExcludeProps(q, run.params());
}

const TextTarget& RusAptekaTarget() {
  static const TextTarget target{
      .t = kRusApteka,
      .query_name = "qrRusApteka",
      .sql = kSqlRusApteka,
      .form_macros = {{"SDEPS", "null"}},
      .prepare =
          [](ExportRun& run, TQuery& q) {
            PrepareListedStock(run, q);
            q.ParamByName("MONTH_SROKGODN").SetInt(run.params().MONTH_COUNT_SROKGODN - 1);
          },
      .files = OneFile({.departments = BareDepartments, .rows = RowsOf(kRusAptekaRow)}),
      .single = ClientsFile,
  };
  return target;
}

const TextTarget& VekPharmaTarget() {
  static const TextTarget target{
      .t = kVekPharma,
      .query_name = "qrVekPharma",
      .sql = kSqlVekPharma,
      .prepare = PrepareListedStock,
      .files = OneFile({.departments = DepartmentClause, .rows = RowsOf(kVekPharmaRow)}),
      .single = ClientsFile,
  };
  return target;
}

const TextTarget& TZCSVTarget() {
  static const TextTarget target{
      .t = kTZCSV,
      .query_name = "qrData",
      .sql = kSqlTZCSV,
      .prepare = [](ExportRun& run, TQuery&) { run.OpenDatabase(); },
      .files = OneFile({.encoding = TextEncoding::kUtf8Bom,
                        .rows = RowsOf(kTZCSVRow, [](const TParam& p) { return p.TZCSV_Address; })}),
      // Today and the organisation name the file: ddmmyyyy_<PRED_ID * 1000 + NODE_ID>.csv.
      .single =
          [](ExportRun& run, TQuery& q) {
            TOrganisation org = ReadOrganisation(run.db());
            ExportEntry entry{.file = FormatDateTime("ddmmyyyy", DateTime::Now()) + "_" +
                                      std::to_string(org.PredId * 1000 + org.NodeId) + ".csv"};
            q.Prepare();
            return entry;
          },
  };
  return target;
}

const TextTarget& ProTabletkyTarget() {
  static const TextTarget target{
      .t = kProTabletky,
      .query_name = "qrProTabletky",
      .sql = kSqlProTabletky,
      .prepare =
          [](ExportRun& run, TQuery& q) {
            const TParam& p = run.params();
            run.CheckOutPath();
            run.OpenDatabase();
            CheckExpiryConditions(p);
            ApplyExpiryPrices(q, p, kProTabletky);
            SetExcludeProps(q, p);
          },
      .files = OneFile({
          .encoding = TextEncoding::kUtf8Bom,
          .departments = DepartmentClause,  // an empty client list exports every department
          .head = [](const ExportEntry&, const TQuery&) -> std::vector<std::string> {
            return {"NAME;COUNT;PRICE;MANUFACTURER;ID_APT;;;"};
          },
          .rows = RowsOf(kProTabletkyRow),
          .pack = true,
      }),
      .single = ClientsFile,
  };
  return target;
}

}  // namespace

std::string DOExportRusApteka(ExportEnv& env) { return RunTextTarget(env, RusAptekaTarget()); }
std::string DOExportVekPharma(ExportEnv& env) { return RunTextTarget(env, VekPharmaTarget()); }
std::string DOExportTZCSV(ExportEnv& env) { return RunTextTarget(env, TZCSVTarget()); }
std::string DOExportProTabletky(ExportEnv& env) { return RunTextTarget(env, ProTabletkyTarget()); }

QEN_REGISTER_EXPORTER(kRusApteka, DOExportRusApteka);
QEN_REGISTER_EXPORTER(kVekPharma, DOExportVekPharma);
QEN_REGISTER_EXPORTER(kTZCSV, DOExportTZCSV);
QEN_REGISTER_EXPORTER(kProTabletky, DOExportProTabletky);

}  // namespace qen
