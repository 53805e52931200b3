// Stock as semicolon-separated text, every value followed by ";":
// Aptekarsk (one file for all listed departments, decimal comma), APT_RU
// (one UTF-8 file per name=departments line, decimal point) and GVInfo (the
// products under state price regulation with their registered and maximum
// prices, one file per line, with a header).
#include <string>
#include <vector>

#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/export_units.h"
#include "export/organisation.h"
#include "export/skeleton.h"
#include "exporters/registry.h"
#include "formats/text_fields.h"
#include "formats/text_writer.h"

namespace qen {

std::string DOExportAptekarsk(ExportEnv& env);
std::string DOExportGVInfo(ExportEnv& env);
std::string DOExportAPT_RU(ExportEnv& env);

namespace {

const TargetRecord kAptekarsk{
    {.rank = 17, .code = "APTEKARSK", .name = "Аптекарск",
     .description = "Остатки отделов списка одним файлом", .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .clients_name = "Aptekarsk_Clients", .menu_block = MenuBlock::B, .menu_place = 100},
    DOExportAptekarsk};

const TargetRecord kGVInfo{
    {.rank = 32, .code = "GVInfo", .name = "ЖНВЛП Инфо",
     .description = "ЖНВЛП с зарегистрированными и предельными ценами, файл на каждую запись списка",
     .output_format = "CSV ;",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::B, .menu_place = 30, .price_rules = true},
    DOExportGVInfo};

const TargetRecord kAptRu{
    {.rank = 37, .code = "APT_RU", .name = "Аптека.ру",
     .description = "Остатки, файл на каждую запись списка", .output_format = "CSV ; UTF-8",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 260, .price_rules = true},
    DOExportAPT_RU};

const char* const kSqlAptekarsk = QueryText("APTEKARSK", "qrAptekarsk");

const char* const kSqlAptRu = QueryText("APT_RU", "qrAPT_RU");

const char* const kSqlGVInfo = QueryText("GVInfo", "qrGVInfo");

// The second column name begins with a Latin C, as the receivers know it.
const char* const kGVInfoHeader =
    "Наименование;Cерия;Производитель;Цена гос.реестра;Цена производителя без ндс;Цена розничная с НДС;"
    "Предельная розничная наценка;Предельная максимальная розничная цена";

struct Replacement {
  const char* what;
  const char* by;
};
constexpr Replacement kNone{"", ""};

// Which replacement a column's values get: the number columns (named
// exactly, or any name containing the text) one, all others another.
struct ColumnRule {
  std::vector<std::string> number_columns;
  bool name_contains;
  Replacement number;
  Replacement other;

  Replacement For(const std::string& column) const {
    for (const auto& n : number_columns)
      if (name_contains ? column.find(n) != std::string::npos : column == n) return number;
    return other;
  }
};

// One target of the family: its query and units, and its lines.
struct TextTarget {
  UnitTarget unit;
  const char* header;  // first line of every file; none when null
  bool utf8;           // UTF-8 with byte-order mark, else Windows-1251
  ColumnRule columns;
  bool gv_region;  // the query needs the organisation's price-regulation region
};

// A function-local table: its target index is known only once main runs.
const TextTarget& AptekarskTarget() {
  static const TextTarget target = {
      {.t = kAptekarsk, .query_name = "qrAptekarsk", .sql = kSqlAptekarsk,
       .units = {.count_log = " выгружено записей :  "}, .check_clients = true, .exclude_alias = "mp1"},
      nullptr, false, {{"RPRICE", "QTTY"}, false, {".", ","}, {";", ","}}, false};
  return target;
}

const TextTarget& AptRuTarget() {
  static const TextTarget target = {
      {.t = kAptRu, .query_name = "qrAPT_RU", .sql = kSqlAptRu,
       .units = {.layout = UnitLayout::kPerEntry,
                 .form = DepartmentForm::kList,
                 .unit_log = "Отделы :  ",
                 .empty = EmptyResult::kLog,
                 .errors = UnitErrors::kKeepLast},
       .exclude_alias = "mp1", .expiry_prices = true},
      nullptr, true, {{"RPRICE", "QTTY"}, false, {",", "."}, {";", ","}}, false};
  return target;
}

const TextTarget& GVInfoTarget() {
  static const TextTarget target = {
      {.t = kGVInfo, .query_name = "qrGVInfo", .sql = kSqlGVInfo,
       .units = {.layout = UnitLayout::kPerEntry,
                 .entry_ext = ".csv",
                 .unit_log = "Выгрузка для : ",
                 .shown = UnitShown::kEntryName,
                 .empty = EmptyResult::kLog,
                 .no_data = "   Нет данных для выгрузки  ",
                 .count_log = "  Выгружено записей :  ",
                 .count_after_delivery = true,
                 .total_log = "  Всего  выгружено записей :  "},
       .check_clients = true},
      kGVInfoHeader, false, {{"PRICE"}, true, {",", "."}, kNone}, true};
  return target;
}

void WriteLines(const TextTarget& d, TQuery& q, const std::string& path) {
  std::vector<Replacement> fix;
  for (int i = 0; i < q.FieldCount(); ++i) fix.push_back(d.columns.For(q.FieldName(i)));
  const TextFields fields(';');
  TTextFileWriter file(path, d.utf8 ? TextEncoding::kUtf8Bom : TextEncoding::kAnsi);
  if (d.header) file.WriteLine(d.header);
  for (; !q.Eof(); q.Next()) {
    std::string line;
    for (int i = 0; i < q.FieldCount(); ++i) {
      std::string text = fields.Of(q.Field(i));
      if (*fix[i].what) text = ReplaceAll(text, fix[i].what, fix[i].by);
      line += text;
      line += ';';
    }
    file.WriteLine(line);
  }
  file.Close();
}

std::string ExportText(ExportEnv& env, const TextTarget& d) {
  UnitHooks hooks;
  if (d.gv_region) {
    hooks.before = [](ExportRun& run, TQuery& q) {
      const int64_t region = ReadOrganisation(run.db()).GvRegionId;
      if (region == 0) {
        TLogger::LogStrTime("Не задан регион ЖНВЛС ро умолчанию", LogPriority::Warning);
        return false;
      }
      q.ParamByName("GV_REGION_ID").SetInt(region);
      return true;
    };
  }
  return RunUnitExport(
      env, d.unit, [&d](TQuery& query, const std::string& path) { WriteLines(d, query, path); }, hooks);
}

}  // namespace

std::string DOExportAptekarsk(ExportEnv& env) { return ExportText(env, AptekarskTarget()); }
std::string DOExportAPT_RU(ExportEnv& env) { return ExportText(env, AptRuTarget()); }
std::string DOExportGVInfo(ExportEnv& env) { return ExportText(env, GVInfoTarget()); }

void DeclareSemicolonStockFamilyTargets() {
  DeclareTarget(kAptekarsk);
  DeclareTarget(kGVInfo);
  DeclareTarget(kAptRu);
}

}  // namespace qen
