// Stock of the listed departments as one dBASE table, every query field
// copied into the table field of the same name: AptekiSU, InetClt and
// ePharma2 (one file, no rows fail the run), AMMY and APT_PEOPLE (one file,
// goods close to expiry left out, no rows are only logged) and AnalitNet
// (one Windows-1251 table per name=departments line).
#include <vector>

#include "db/query.h"
#include "export/dbf.h"
#include "export/dbf_fill.h"
#include "export/export_units.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kInetClt = 14;
constexpr int kAptekiSU = 19;
constexpr int kEPharma2 = 27;
constexpr int kAnalitNet = 35;
constexpr int kAmmy = 36;
constexpr int kAptPeople = 38;

const char* const kSqlAptekiSU =
    "SELECT Left(MED.MED_NAME,100) as NAME,\n"
    "       SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS QUANTITY,    \n"
    "       MIN(minvalue(COALESCE( &FD_LINES\n"
    "         prd.dprice &FD_BRD\n"
    "         ,i.rprice),i.rprice)) AS PRICE,\n"
    "       LEFT(V.VENDOR_NAME,15) as VENDOR\n"
    "\n"
    "FROM stock st\n"
    "      INNER JOIN items i ON i.iid=st.iid\n"
    "      INNER JOIN MEDICINE MED on MED.MED_ID=ST.MED_ID\n"
    "      INNER JOIN VENDOR V on V.VENDOR_ID=MED.VENDOR_ID \n"
    "      LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1\n"
    "      LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id\n"
    "      left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=st.med_id\n"
    "WHERE st.qtty>0 and\n"
    "      I.GOOD and\n"
    "      DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>:MONTH_SROKGODN\n"
    "      &SDEPS\n"
    "      &EXCLUDEPROPS\n"
    "      &INCLUDEPROPS\n"
    "GROUP BY 1,4\n"
    "Order by 1";

const char* const kSqlInetClt =
    "select MED.MED_ID as CODE,\n"
    "       MED.MED_NAME as NAME,\n"
    "       V.VENDOR_NAME as VENDOR_NAM,\n"
    "       C.COUNTRY_NAME as COUNTRYNAM,\n"
    "       MK.KIND_NAME as KINDNAME,\n"
    "       INM.INTER_NAME as MNN,\n"
    "       PHGR.PHARM_NAME as PHARMNAME,\n"
    "       I.IID as IID,\n"
    "       coalesce(I.IVBARCODE, MED.VBARCODE) as VENDORBARC,\n"
    "       DEP.DEP_NAME as DEPNAME,\n"
    "       I.SERT_NUM,\n"
    "       I.VALID_DATE,\n"
    "       I.SALLPRICE as SPRICE,\n"
    "       I.RATE as RATE,\n"
    "       I.RPRICE,\n"
    "       ST.QTTY * 1E0 / I.DIVISOR as QTTY,\n"
    "       iif(MP16.MED_ID is null, 0, 1) as JV,\n"
    "       MP44.VAL_NUM as MAXSALE,\n"
    "       BR.BRAND_NAME as BRAND,\n"
    "       iif(MP2002.MED_ID is null, 'Нет', 'Да') as UK,\n"
    "       P.DPRICE,\n"
    "       I.PART_ID,\n"
    "       coalesce(MOTP.VAL_NUM,0) as MAX_OTP\n"
    "from STOCK ST\n"
    "       inner join ITEMS I on I.IID = ST.IID\n"
    "       inner join MEDICINE MED on MED.MED_ID = I.MED_ID\n"
    "       inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "       inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID\n"
    "       inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID\n"
    "       inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID\n"
    "       left outer join INTERNAMES INM on INM.INTER_ID = MED.INTER_ID\n"
    "       left outer join PHARMGROUP PHGR on PHGR.PHARM_ID = MED.PHARM_ID\n"
    "       left outer join BRAND BR on BR.BRAND_ID = MED.BRAND_ID\n"
    "       left outer join MEDPROPS MP16 on MP16.PROP_ID = 16 and\n"
    "             MP16.MED_ID = ST.MED_ID\n"
    "       left outer join MEDPROPS MP44 on MP44.PROP_ID = 44 and\n"
    "             MP44.MED_ID = ST.MED_ID\n"
    "       left outer join MEDPROPS MP2002 on MP2002.PROP_ID = 2002 and\n"
    "             MP2002.MED_ID = ST.MED_ID\n"
    "       left outer join MEDPROPS MOTP on MOTP.MED_ID = ST.MED_ID and\n"
    "             MOTP.PROP_ID = 44 /* Макс. отпуск в одни руки */                   \n"
    "       left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) P on 1 = 1       \n"
    "where ST.QTTY > 0   and    I.GOOD \n"
    "       &SDEPS\n"
    "       &INCLUDEPROPS\n"
    "       &EXCLUDEPROPS\n"
    "order by 1  ";

const char* const kSqlEPharma2 =
    "select MED.MED_NAME as NAME,\n"
    "       sum(ST.QTTY * 1E0 / I.DIVISOR) as KOL,\n"
    "       coalesce(I.IVBARCODE, MED.VBARCODE) as BARCODE,\n"
    "       I.SERIA as SERIY,\n"
    "       I.VALID_DATE as SROK_GODN,\n"
    "       I.SERT_NUM as NUM_SERT,\n"
    "       I.GTD as GTD,\n"
    "       I.DIVISOR as Q_FIRST,\n"
    "       cast(I.SPRICE as numeric(15,2)) as COST_PRICE,\n"
    "       I.RPRICE as SALE_PRICE,\n"
    "       I.NDS as NDS,\n"
    "       P.PARTNER_ID as SUPPLIERID,\n"
    "       P.INVOICE_DATE as DOK_DATE,\n"
    "       P.INVOICE_NUM as DOK_NUM,\n"
    "       MED.MED_ID as CODE_STU,\n"
    "       coalesce(I.VPRICE, 0) as MAN_PRICE,\n"
    "       coalesce(P.FACTURA_NUM, P.INVOICE_NUM) as NUM_SF,\n"
    "       P.INVOICE_DATE as DATA_SF,\n"
    "       V.VENDOR_NAME as PROIZVOD\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join PARTIES P on P.PART_ID = I.PART_ID\n"
    "where ST.QTTY > 0 and I.GOOD\n"
    "      &SDEPS\n"
    "group by 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19  \n"
    "order by MED.MED_ID";

const char* const kSqlAmmy =
    "select left(MED.MED_NAME, 80) as NAME,\n"
    "       I.RPRICE as PAS,\n"
    "       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as KOL,\n"
    "       I.VALID_DATE as DTK,\n"
    "       left(C.COUNTRY_NAME, 30) as CNTR,\n"
    "       left(V.VENDOR_NAME, 40) as FACT,\n"
    "       I.IVBARCODE as BRC\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join COUNTRY C on C.COUNTRY_ID = MED.COUNTRY_ID\n"
    "\n"
    "where ST.QTTY > 0 and I.GOOD\n"
    "      &SDEPS\n"
    "      &EXCLUDEPROPS\n"
    "      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN\n"
    "group by 1, 2, 4, 5, 6, 7";

const char* const kSqlAptPeople =
    "select MED.MED_NAME as NAMETMC,\n"
    "       null as \"ORDER\",\n"
    "       INM.INTER_NAME as MNN,\n"
    "       N.NODE_NAME as NAMEPODR,\n"
    "       iif(MP30.MED_ID is null, 1, 0) ISRECEPT,\n"
    "       PHGR.PHARM_NAME as FARMGROUP,\n"
    "       null as MEASURE,\n"
    "       null as DELUPAK,\n"
    "       null as TORG3,\n"
    "       iif(MP16.MED_ID is null, 0, 1) as ISLIFE,\n"
    "       MK.KIND_NAME as \"GROUP\",\n"
    "       MED.MED_ID as CODTMC,\n"
    "       V.VENDOR_NAME as FACTORY,\n"
    "       TK.TK_NAME as CATEGORY,\n"
    "       I.VALID_DATE as DATEVALID,\n"
    "       null as \"BRAND\",\n"
    "       null as PRICEDELI,\n"
    "       MED.VBARCODE as SCANCOD,\n"
    "       cast(sum(cast(ST.QTTY as double precision) / I.DIVISOR) as integer) as OST,\n"
    "       max(I.RPRICE) as PRICE\n"
    "\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID\n"
    "        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID\n"
    "        inner join NODES N on N.NODE_ID = DEP.NODE_ID\n"
    "        left outer join INTERNAMES INM on INM.INTER_ID = MED.INTER_ID        \n"
    "        left outer join MEDPROPS MP30 on MP30.PROP_ID = 30 and\n"
    "              MP30.MED_ID = ST.MED_ID\n"
    "        left outer join PHARMGROUP PHGR on PHGR.PHARM_ID = MED.PHARM_ID\n"
    "        left outer join MEDPROPS MP16 on MP16.PROP_ID = 16 and\n"
    "              MP16.MED_ID = ST.MED_ID\n"
    "        left outer join TRADEKIND TK on TK.TK_ID = MED.TK_ID\n"
    "\n"
    "where ST.QTTY > 0 and I.GOOD\n"
    "      &SDEPS\n"
    "      &EXCLUDEPROPS\n"
    "      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN\n"
    "group by 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18  ";

const char* const kSqlAnalitNet =
    "select MED.MED_NAME as TOVAR,\n"
    "       V.VENDOR_NAME as \"VENDOR\",\n"
    "       sum(cast(ST.QTTY as double precision) / I.DIVISOR) as QTTY,\n"
    "       I.ivbarcode as SHKP,\n"
    "       i.RPRICE as PRICE\n"
    "\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "               left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1\n"
    "        left outer join MEDPROPS MP on MP.PROP_ID = 16 and\n"
    "              MP.MED_ID = ST.MED_ID\n"
    "where ST.QTTY > 0 and I.GOOD\n"
    "      &SDEPS\n"
    "      and datediff(month, current_date, coalesce(I.VALID_DATE, current_date + 500)) > :MONTH_SROKGODN\n"
    "group by 1, 2, 4, 5";

// AptekiSU, InetClt, ePharma2: all departments in one table, no rows fail
// the run.
constexpr UnitRules kOneTable{};
constexpr UnitRules kOneTableAllDepartments = {
    .unit_log = " Отделы :  ",
    .all_departments = "Все",
};
// AMMY, APT_PEOPLE: no rows are only logged; an empty list goes to the
// server as empty brackets.
constexpr UnitRules kOneTableLogged = {
    .clause_prefix = " and ST.DEP_ID in (",
    .empty_list_clears = false,
    .unit_log = "Отделы :  ",
    .empty = EmptyResult::kLog,
};
// AnalitNet: a table per name=departments line.
constexpr UnitRules kTablePerEntry = {
    .layout = UnitLayout::kPerEntry,
    .entry_ext = ".dbf",
    .clause_prefix = " and ST.DEP_ID in (",
    .unit_log = "Отделы :  ",
    .empty = EmptyResult::kLog,
};

// One target of the family: its query and units, and its table.
struct DbfTarget {
  UnitTarget unit;
  const char* table_name;
  bool oem;  // text in code page 866, else Windows-1251
  std::vector<TDbfField> fields;
};

const DbfTarget kAptekiSUTarget = {
    {.t = kAptekiSU, .query_name = "qrAptekiSU", .sql = kSqlAptekiSU, .units = kOneTable,
     .check_clients = true, .include_props = true, .exclude_alias = "mp2", .expiry_prices = true},
    "ExpAptekiSu", true,
    {{"NAME", 'C', 100}, {"QUANTITY", 'N', 9, 0}, {"PRICE", 'N', 8, 2}, {"VENDOR", 'C', 15}}};

const DbfTarget kInetCltTarget = {
    {.t = kInetClt, .query_name = "qrInetClt", .sql = kSqlInetClt, .units = kOneTable,
     .check_clients = true, .include_props = true, .exclude_alias = "mp2"},
    "ExpInetClt", true,
    {{"NAME", 'C', 150},      {"MNN", 'C', 90},        {"KINDNAME", 'C', 90},   {"QTTY", 'N', 9, 0},
     {"RPRICE", 'N', 18, 2},  {"IID", 'N', 18, 0},     {"CODE", 'N', 9, 0},     {"COUNTRYNAM", 'C', 30},
     {"DEPNAME", 'C', 60},    {"PHARMNAME", 'C', 40},  {"VENDOR_NAM", 'C', 40}, {"SERT_NUM", 'C', 100},
     {"VENDORBARC", 'C', 20}, {"VALID_DATE", 'D', 8},  {"RATE", 'N', 18, 2},    {"SPRICE", 'N', 18, 4},
     {"JV", 'N', 2, 0},       {"MAXSALE", 'N', 2, 0},  {"BRAND", 'C', 60},      {"UK", 'C', 3},
     {"DPRICE", 'N', 18, 2},  {"PART_ID", 'N', 18, 0}, {"MAX_OTP", 'N', 9, 0}}};

const DbfTarget kEPharma2Target = {
    {.t = kEPharma2, .query_name = "qrEPharma2", .sql = kSqlEPharma2, .units = kOneTableAllDepartments},
    "ExpEPharma2", true,
    {{"NAME", 'C', 250},         {"KOL", 'N', 19, 2},         {"BARCODE", 'C', 13},    {"SERIY", 'C', 20},
     {"SROK_GODN", 'D', 8},      {"NUM_SERT", 'C', 80},       {"GTD", 'C', 50},        {"Q_FIRST", 'N', 19, 2},
     {"COST_PRICE", 'N', 19, 2}, {"SALE_PRICE", 'N', 19, 2}, {"NDS", 'N', 2, 0},      {"SUPPLIERID", 'C', 30},
     {"DOK_DATE", 'D', 8},       {"DOK_NUM", 'C', 50},        {"CODE_STU", 'C', 40},   {"MAN_PRICE", 'N', 19, 2},
     {"NUM_SF", 'C', 50},        {"DATA_SF", 'D', 8},         {"PROIZVOD", 'C', 250}}};

const DbfTarget kAmmyTarget = {
    {.t = kAmmy, .query_name = "qrAmmy", .sql = kSqlAmmy, .units = kOneTableLogged, .exclude_alias = "mp1",
     .expiry_prices = true},
    "ExpAmmy", true,
    {{"NAME", 'C', 80}, {"PAS", 'N', 10, 0}, {"KOL", 'N', 5, 0}, {"DTK", 'D', 8},
     {"CNTR", 'C', 30}, {"FACT", 'C', 40}, {"BRC", 'N', 14, 0}}};

const DbfTarget kAptPeopleTarget = {
    {.t = kAptPeople, .query_name = "qrAPT_PEOPLE", .sql = kSqlAptPeople, .units = kOneTableLogged,
     .exclude_alias = "mp1", .expiry_prices = true},
    "ExpApt_People", true,
    {{"NAMETMC", 'C', 80},  {"OST", 'N', 15, 6},     {"PRICE", 'N', 10, 2},     {"ORDER", 'N', 12, 2},
     {"MNN", 'C', 80},      {"NAMEPODR", 'C', 40},   {"ISRECEPT", 'N', 1, 0},   {"FARMGROUP", 'C', 40},
     {"MEASURE", 'C', 15},  {"DELUPAK", 'N', 11, 0}, {"TORG3", 'C', 40},        {"ISLIFE", 'N', 1, 0},
     {"GROUP", 'C', 50},    {"CODTMC", 'N', 11, 0},  {"FACTORY", 'C', 50},      {"CATEGORY", 'C', 40},
     {"DATEVALID", 'D', 8}, {"BRAND", 'C', 40},      {"PRICEDELI", 'N', 10, 2}, {"SCANCOD", 'C', 13}}};

const DbfTarget kAnalitNetTarget = {
    {.t = kAnalitNet, .query_name = "qrAnalitNet", .sql = kSqlAnalitNet, .units = kTablePerEntry,
     .expiry_prices = true},
    "ExpAnalitNet", false,
    {{"TOVAR", 'C', 120}, {"VENDOR", 'C', 100}, {"QTTY", 'N', 15, 3}, {"SHKP", 'C', 13}, {"PRICE", 'N', 15, 2}}};

std::string ExportDbf(ExportEnv& env, const DbfTarget& d) {
  return RunUnitExport(env, d.unit, [&d](TQuery& query, const std::string& path) {
    TDbfTable table(d.table_name, d.fields, d.oem);
    FillDbfFromQuery(query, table, path);
  });
}

}  // namespace

std::string DOExportAptekiSU(ExportEnv& env) { return ExportDbf(env, kAptekiSUTarget); }
std::string DOExportInetClt(ExportEnv& env) { return ExportDbf(env, kInetCltTarget); }
std::string DOExportePharma2(ExportEnv& env) { return ExportDbf(env, kEPharma2Target); }
std::string DOExportAMMY(ExportEnv& env) { return ExportDbf(env, kAmmyTarget); }
std::string DOExportAPT_PEOPLE(ExportEnv& env) { return ExportDbf(env, kAptPeopleTarget); }
std::string DOExportAnalitNet(ExportEnv& env) { return ExportDbf(env, kAnalitNetTarget); }

QEN_REGISTER_EXPORTER(kAptekiSU, DOExportAptekiSU);
QEN_REGISTER_EXPORTER(kInetClt, DOExportInetClt);
QEN_REGISTER_EXPORTER(kEPharma2, DOExportePharma2);
QEN_REGISTER_EXPORTER(kAmmy, DOExportAMMY);
QEN_REGISTER_EXPORTER(kAptPeople, DOExportAPT_PEOPLE);
QEN_REGISTER_EXPORTER(kAnalitNet, DOExportAnalitNet);

}  // namespace qen
