// One delimited file with the stock of all departments together: the
// PharmInfo list in UTF-8, and the MedYar list (pipe-separated, with two
// codes the settings give each department) packed into a ZIP archive.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/zip.h"

namespace qen {

std::string DOExportInfoCSV(ExportEnv& env);
std::string DOExportMedYar(ExportEnv& env);

namespace {

const TargetRecord kPharmInfo{
    {.rank = 8, .code = "PharmInfo", .name = "ФармИнфо",
     .description = "Остатки всех отделов одним файлом", .output_format = "CSV ; UTF-8",
     .menu_block = MenuBlock::B, .menu_place = 60, .default_file_ext = ".csv"},
    DOExportInfoCSV};

const TargetRecord kMedYar{
    {.rank = 26, .code = "MedYar", .name = "МедЯр",
     .description = "Остатки всех отделов одним файлом в архиве", .output_format = "ZIP of CSV |",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 180, .price_rules = true},
    DOExportMedYar};

const char* const kPharmInfoSql = QueryText("PharmInfo", "qrData");

const char* const kMedYarSql = QueryText("MedYar", "qrMedYar");

// The file of the target's OUTFNAME in the temporary folder.
std::string OutFile(const ExportRun& run) { return run.TmpFile(CheckedOutFileName(run)); }

// Writes every row of the open query through out; returns the row count.
template <class Line>
int64_t WriteRows(Rows& q, TTextFileWriter& out, Line line) {
  int64_t rows = 0;
  for (; !q.Eof(); q.Next(), ++rows) out.WriteLine(line());
  out.Close();
  return rows;
}

void LogCount(int64_t rows) { TLogger::LogStrTime(" выгружено записей :  " + std::to_string(rows)); }

// ---- PharmInfo ----------------------------------------------------------------

void ExportPharmInfo(ExportRun& run) {
  const std::string file = OutFile(run);
  run.OpenDatabase();
  TQuery q(run.db(), "qrData");
  q.SetSQL(kPharmInfoSql);
  q.Prepare();
  q.Open();
  if (q.Eof()) throw Error("Нет данных для выгрузки  ");
  // Every value is followed by ";"; the retail price with a decimal point.
  const TextFields fields(';');
  std::vector<bool> point;
  for (int i = 0; i < q.FieldCount(); ++i) point.push_back(q.FieldName(i) == "RPRICE");
  TTextFileWriter out(file, TextEncoding::kUtf8Bom);
  const int64_t rows = WriteRows(q, out, [&] {
    std::string line;
    for (int i = 0; i < q.FieldCount(); ++i) {
      std::string text = fields.Of(q.Field(i));
      line += (point[static_cast<size_t>(i)] ? ReplaceAll(text, ",", ".") : text) + ";";
    }
    return line;
  });
  LogCount(rows);
  run.Deliver(file);
}

// ---- MedYar -------------------------------------------------------------------

// The two codes of a client line's value "first#second"; a run of "#"
// separates them, a missing code is empty.
struct DepartmentCodes {
  std::string first, second;
};

DepartmentCodes SplitCodes(const std::string& value) {
  const size_t end_first = value.find('#');
  if (end_first == std::string::npos) return {value, ""};
  const size_t start = value.find_first_not_of('#', end_first);
  if (start == std::string::npos) return {value.substr(0, end_first), ""};
  const size_t end = value.find('#', start);
  return {value.substr(0, end_first), value.substr(start, end == std::string::npos ? end : end - start)};
}

void ExportMedYar(ExportRun& run) {
  const TParam& p = run.params();
  run.CheckOutPath();
  const std::string file = OutFile(run);
  run.OpenDatabase();
  if (p.DiscFitDateOnAll && p.DF_VALUE.empty()) throw Error("Не заданы условия по сроку годности ");
  TQuery q(run.db(), "qrMedYar");
  q.SetSQL(kMedYarSql);
  ApplyExpiryPrices(q, p, kMedYar);
  q.ParamByName("prop_id").SetInt(p.PricePropId);
  SetExcludeProps(q, p);

  // Each department named on a line gets that line's codes; the first line wins.
  StringList names;
  for (const auto& line : run.clients()) names.push_back(ListName(line));
  const std::string departments = JoinDepartments(kMedYar, names);
  std::map<int64_t, DepartmentCodes> codes;
  for (const auto& line : run.clients()) {
    const DepartmentCodes c = SplitCodes(ListValue(line));
    const std::string name = ListName(line);
    for (size_t at = 0; at <= name.size();) {
      const size_t comma = std::min(name.find(',', at), name.size());
      codes.emplace(Value::Text(name.substr(at, comma - at)).AsInt(), c);
      at = comma + 1;
    }
  }
  SetDepartmentClause(q, departments);

  q.Open();
  if (q.Eof()) throw Error("Нет данных для выгрузки  ");
  const int dep = q.FieldIndex("DEP_ID"), med = q.FieldIndex("MED_ID"), med_name = q.FieldIndex("MED_NAME"),
            vendor = q.FieldIndex("VENDOR_NAME"), ext_code = q.FieldIndex("EXT_CODE"), qtty = q.FieldIndex("QTTY"),
            pprice = q.FieldIndex("PPRICE"), price = q.FieldIndex("PRICE");
  const DepartmentCodes none;
  // The codes from the settings are values too.
  const TextFields fields('|');
  TTextFileWriter out(file, TextEncoding::kAnsi);
  const int64_t rows = WriteRows(q, out, [&] {
    auto it = codes.find(q.Field(dep).AsInt());
    const DepartmentCodes& c = it == codes.end() ? none : it->second;
    const Value& v = q.Field(pprice).IsNull() ? q.Field(price) : q.Field(pprice);
    return "0|" + fields.Of(q.Field(ext_code)) + "|" + fields.Of(q.Field(med)) + "|" +
           ReplaceAll(v.AsText(), ",", ".") + "|" + ReplaceAll(q.Field(qtty).AsText(), ",", ".") + "|" +
           fields.Text(c.second) + "|" + fields.Text(c.first) + "|" + fields.Of(q.Field(med_name)) + "|" +
           fields.Of(q.Field(vendor));
  });
  TLogger::LogStrTime("Отделы : " + departments);
  LogCount(rows);
  const std::string archive = ChangeFileExt(file, ".zip");
  ZipFile(archive, file);
  run.Deliver(archive);
}

}  // namespace

std::string DOExportInfoCSV(ExportEnv& env) { return RunSkeleton(env, kPharmInfo, ExportPharmInfo); }
std::string DOExportMedYar(ExportEnv& env) { return RunSkeleton(env, kMedYar, ExportMedYar); }

void DeclareCsvSingleTargets() {
  DeclareTarget(kPharmInfo);
  DeclareTarget(kMedYar);
}

}  // namespace qen
