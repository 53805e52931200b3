// Stock of the listed departments as one dBASE table, every query field
// copied into the table field of the same name: AptekiSU, InetClt and
// ePharma2 (one file, no rows fail the run), AMMY and APT_PEOPLE (one file,
// goods close to expiry left out, no rows are only logged) and AnalitNet
// (one Windows-1251 table per name=departments line).
#include <vector>

#include "db/query.h"
#include "db/query_texts.h"
#include "export/export_units.h"
#include "exporters/registry.h"
#include "formats/dbf.h"
#include "formats/dbf_fill.h"

namespace qen {

// Exports stock as dBASE tables for six receivers that share one routine and differ only in data.
// Each entry function takes its target's description, built on first use, and hands it to
// ExportDbf, which lets RunUnitExport work through the units and supplies only the step that turns
// a query and a path into a table. The description joins the target record, the query text, one of
// the UnitRules sets and the column list. The entry functions are declared ahead of the records
// because each record stores the one that runs it.
std::string DOExportInetClt(ExportEnv& env);
std::string DOExportAptekiSU(ExportEnv& env);
std::string DOExportePharma2(ExportEnv& env);
std::string DOExportAnalitNet(ExportEnv& env);
std::string DOExportAMMY(ExportEnv& env);
std::string DOExportAPT_PEOPLE(ExportEnv& env);

namespace {

// price_rules is left out here and for ePharma2, and these are also the two targets below without
// expiry_prices. The other four set both, so change the two flags together.
const TargetRecord kInetClt{
    {.rank = 14, .code = "InetClt", .name = "Интернет-Клиент",
     .description = "Остатки отделов списка одной таблицей", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::B, .menu_place = 50},
    DOExportInetClt};

const TargetRecord kAptekiSU{
    {.rank = 19, .code = "AptekiSU", .name = "Apteki.su",
     .description = "Остатки отделов списка одной таблицей", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 110, .price_rules = true},
    DOExportAptekiSU};

const TargetRecord kEPharma2{
    {.rank = 27, .code = "ePharma2", .name = "ePharma2",
     .description = "Остатки отделов списка одной таблицей", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::B, .menu_place = 120},
    DOExportePharma2};

const TargetRecord kAnalitNet{
    {.rank = 35, .code = "AnalitNet", .name = "АналитНет",
     .description = "Остатки, таблица Windows-1251 на каждую запись списка", .output_format = "DBF",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 240, .price_rules = true},
    DOExportAnalitNet};

const TargetRecord kAmmy{
    {.rank = 36, .code = "AMMY", .name = "ЭКМИ",
     .description = "Остатки отделов списка без товаров с истекающим сроком", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 250, .price_rules = true},
    DOExportAMMY};

const TargetRecord kAptPeople{
    {.rank = 38, .code = "APT_PEOPLE", .name = "Аптека для людей",
     .description = "Остатки отделов списка без товаров с истекающим сроком", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 270, .price_rules = true},
    DOExportAPT_PEOPLE};

// These texts are looked up during static initialisation; the target tables read the pointers
// later, on the first call of their functions.
const char* const kSqlAptekiSU = QueryText("AptekiSU", "qrAptekiSU");

const char* const kSqlInetClt = QueryText("InetClt", "qrInetClt");

const char* const kSqlEPharma2 = QueryText("ePharma2", "qrEPharma2");

const char* const kSqlAmmy = QueryText("AMMY", "qrAmmy");

const char* const kSqlAptPeople = QueryText("APT_PEOPLE", "qrAPT_PEOPLE");

const char* const kSqlAnalitNet = QueryText("AnalitNet", "qrAnalitNet");

// AptekiSU, InetClt, ePharma2: all departments in one table, no rows fail
// the run.
constexpr UnitRules kOneTable{};
// Differs from kOneTable only in its two texts. The remaining rules keep their defaults, so an
// empty result still fails the run.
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
  // Passed to RunUnitExport by ExportDbf; the other three members serve only to construct the
  // table.
  UnitTarget unit;
  const char* table_name;
  // Both code pages take one byte per character, so a C width of 100 holds 100 Cyrillic letters
  // either way.
  bool oem;  // text in code page 866, else Windows-1251
  // The names tie the table to the query: renaming a column here needs the same change in the
  // query's field names.
  std::vector<TDbfField> fields;
};

// A function-local table: its target index is known only once main runs.
const DbfTarget& AptekiSUTarget() {
  // Built once, on the first call, and .t is taken from the record at that moment, so the record
  // must have its index by then. Widths count every byte of a dBASE record: 100 + 9 + 8 + 15 plus
  // the deletion mark gives 133 bytes. A numeric width includes the decimal point, so PRICE with 8
  // and 2 ends at 99999.99.
  static const DbfTarget target = {
      {.t = kAptekiSU, .query_name = "qrAptekiSU", .sql = kSqlAptekiSU, .units = kOneTable,
       .check_clients = true, .include_props = true, .exclude_alias = "mp2", .expiry_prices = true},
      "ExpAptekiSu", true,
      {{"NAME", 'C', 100}, {"QUANTITY", 'N', 9, 0}, {"PRICE", 'N', 8, 2}, {"VENDOR", 'C', 15}}};
  return target;
}

const DbfTarget& InetCltTarget() {
  // dBASE limits a field name to ten characters, which is why COUNTRYNAM, VENDOR_NAM and
  // VENDORBARC stop where they do; the query has to return them under these short names.
  static const DbfTarget target = {
      {.t = kInetClt, .query_name = "qrInetClt", .sql = kSqlInetClt, .units = kOneTable,
       .check_clients = true, .include_props = true, .exclude_alias = "mp2"},
      "ExpInetClt", true,
      {{"NAME", 'C', 150},      {"MNN", 'C', 90},        {"KINDNAME", 'C', 90},   {"QTTY", 'N', 9, 0},
       {"RPRICE", 'N', 18, 2},  {"IID", 'N', 18, 0},     {"CODE", 'N', 9, 0},     {"COUNTRYNAM", 'C', 30},
       {"DEPNAME", 'C', 60},    {"PHARMNAME", 'C', 40},  {"VENDOR_NAM", 'C', 40}, {"SERT_NUM", 'C', 100},
       {"VENDORBARC", 'C', 20}, {"VALID_DATE", 'D', 8},  {"RATE", 'N', 18, 2},    {"SPRICE", 'N', 18, 4},
       {"JV", 'N', 2, 0},       {"MAXSALE", 'N', 2, 0},  {"BRAND", 'C', 60},      {"UK", 'C', 3},
       {"DPRICE", 'N', 18, 2},  {"PART_ID", 'N', 18, 0}, {"MAX_OTP", 'N', 9, 0}}};
  return target;
}

const DbfTarget& EPharma2Target() {
  // Unlike AptekiSU and InetClt, this target leaves check_clients, include_props and exclude_alias
  // at their defaults.
  static const DbfTarget target = {
      {.t = kEPharma2, .query_name = "qrEPharma2", .sql = kSqlEPharma2, .units = kOneTableAllDepartments},
      "ExpEPharma2", true,
      {{"NAME", 'C', 250},         {"KOL", 'N', 19, 2},         {"BARCODE", 'C', 13},    {"SERIY", 'C', 20},
       {"SROK_GODN", 'D', 8},      {"NUM_SERT", 'C', 80},       {"GTD", 'C', 50},        {"Q_FIRST", 'N', 19, 2},
       {"COST_PRICE", 'N', 19, 2}, {"SALE_PRICE", 'N', 19, 2}, {"NDS", 'N', 2, 0},      {"SUPPLIERID", 'C', 30},
       {"DOK_DATE", 'D', 8},       {"DOK_NUM", 'C', 50},        {"CODE_STU", 'C', 40},   {"MAN_PRICE", 'N', 19, 2},
       {"NUM_SF", 'C', 50},        {"DATA_SF", 'D', 8},         {"PROIZVOD", 'C', 250}}};
  return target;
}

const DbfTarget& AmmyTarget() {
  // exclude_alias is mp1 for the targets that only log an empty result, and mp2 for AptekiSU and
  // InetClt. Check it against the query text when one target is used as the pattern for another.
  static const DbfTarget target = {
      {.t = kAmmy, .query_name = "qrAmmy", .sql = kSqlAmmy, .units = kOneTableLogged, .exclude_alias = "mp1",
       .expiry_prices = true},
      "ExpAmmy", true,
      {{"NAME", 'C', 80}, {"PAS", 'N', 10, 0}, {"KOL", 'N', 5, 0}, {"DTK", 'D', 8},
       {"CNTR", 'C', 30}, {"FACT", 'C', 40}, {"BRC", 'N', 14, 0}}};
  return target;
}

const DbfTarget& AptPeopleTarget() {
  // ORDER and GROUP are reserved words in SQL, so the query can return columns of these names only
  // as quoted identifiers. OST, with width 15 and 6 decimals, leaves eight digits before the
  // point.
  static const DbfTarget target = {
      {.t = kAptPeople, .query_name = "qrAPT_PEOPLE", .sql = kSqlAptPeople, .units = kOneTableLogged,
       .exclude_alias = "mp1", .expiry_prices = true},
      "ExpApt_People", true,
      {{"NAMETMC", 'C', 80},  {"OST", 'N', 15, 6},     {"PRICE", 'N', 10, 2},     {"ORDER", 'N', 12, 2},
       {"MNN", 'C', 80},      {"NAMEPODR", 'C', 40},   {"ISRECEPT", 'N', 1, 0},   {"FARMGROUP", 'C', 40},
       {"MEASURE", 'C', 15},  {"DELUPAK", 'N', 11, 0}, {"TORG3", 'C', 40},        {"ISLIFE", 'N', 1, 0},
       {"GROUP", 'C', 50},    {"CODTMC", 'N', 11, 0},  {"FACTORY", 'C', 50},      {"CATEGORY", 'C', 40},
       {"DATEVALID", 'D', 8}, {"BRAND", 'C', 40},      {"PRICEDELI", 'N', 10, 2}, {"SCANCOD", 'C', 13}}};
  return target;
}

const DbfTarget& AnalitNetTarget() {
  // The only target with oem false and the only one with the per-entry layout, whose files take
  // their extension from entry_ext.
  static const DbfTarget target = {
      {.t = kAnalitNet, .query_name = "qrAnalitNet", .sql = kSqlAnalitNet, .units = kTablePerEntry,
       .expiry_prices = true},
      "ExpAnalitNet", false,
      {{"TOVAR", 'C', 120}, {"VENDOR", 'C', 100}, {"QTTY", 'N', 15, 3}, {"SHKP", 'C', 13}, {"PRICE", 'N', 15, 2}}};
  return target;
}

// The callback keeps a reference to d, which stays valid because the descriptions passed in are
// function-local statics that live until the program ends.
std::string ExportDbf(ExportEnv& env, const DbfTarget& d) {
  return RunUnitExport(env, d.unit, [&d](TQuery& query, const std::string& path) {
    // The table is constructed inside the callback, so each call starts with a new one and no rows
    // carry over from one AnalitNet entry to the next.
    TDbfTable table(d.table_name, d.fields, d.oem);
    FillDbfFromQuery(query, table, path);
  });
}

}  // namespace

std::string DOExportAptekiSU(ExportEnv& env) { return ExportDbf(env, AptekiSUTarget()); }
std::string DOExportInetClt(ExportEnv& env) { return ExportDbf(env, InetCltTarget()); }
std::string DOExportePharma2(ExportEnv& env) { return ExportDbf(env, EPharma2Target()); }
std::string DOExportAMMY(ExportEnv& env) { return ExportDbf(env, AmmyTarget()); }
std::string DOExportAPT_PEOPLE(ExportEnv& env) { return ExportDbf(env, AptPeopleTarget()); }
std::string DOExportAnalitNet(ExportEnv& env) { return ExportDbf(env, AnalitNetTarget()); }

// Takes the records themselves, not the DbfTarget functions, so declaring the targets does not
// build their descriptions. The calls follow ascending rank, from 14 to 38.
void DeclareDbfStockFamilyTargets() {
  DeclareTarget(kInetClt);
  DeclareTarget(kAptekiSU);
  DeclareTarget(kEPharma2);
  DeclareTarget(kAnalitNet);
  DeclareTarget(kAmmy);
  DeclareTarget(kAptPeople);
}

}  // namespace qen
