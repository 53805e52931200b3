// Delimited price files per group of departments: the client list names the
// groups, each group's rows go into a file of their own (packed for some
// receivers) that is delivered before the next group is queried. Three
// receivers take this family; they differ only in their rows of
// GroupExports() and in the few functions those rows name.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/fields.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/zip.h"

namespace qen {

std::string DOExportLekVApteke(ExportEnv& env);
std::string DOExportLekMosCSV(ExportEnv& env);
std::string DOExportLecOnLine(ExportEnv& env);

namespace {

const TargetRecord kLekVApteke{
    {.rank = 23, .code = "LekVApteke", .name = "LekVApteke",
     .description = "Остатки, файл на каждую группу отделов", .output_format = "CSV ;",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 150},
    DOExportLekVApteke};

const TargetRecord kLekMosCsv{
    {.rank = 29, .code = "LekMosCSV", .name = "ЛекМосCSV",
     .description = "Остатки, файл на каждую группу отделов в архиве", .output_format = "ZIP of CSV tab",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 200, .price_rules = true},
    DOExportLekMosCSV};

const TargetRecord kLecOnLine{
    {.rank = 34, .code = "LecOnLine", .name = "LecOnLine",
     .description = "Остатки, файл на каждую группу отделов", .output_format = "CSV ;",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 230},
    DOExportLecOnLine};

// One group: the key names its file, the departments go into the query.
struct Group {
  std::string key;
  std::string departments;
};

// What happens to a group without rows, and to a group whose query fails.
enum class Policy {
  Log,   // log the empty group; any error ends the run
  Warn,  // warning entries for empty and failed groups; file errors end the run
};

struct GroupExport {
  int t;
  const char* query_name;
  const char* sql;
  std::vector<std::pair<const char*, const char*>> form_macros;
  bool check_clients;
  Policy policy;
  std::vector<Group> (*groups)(const ExportRun& run);
  // Macros and parameters set once per run, after the connection is open.
  void (*prepare)(ExportRun& run, TQuery& q);
  // SDEPS of a group: prefix + its departments + suffix.
  const char* sdeps_prefix;
  const char* sdeps_suffix;
  bool log_departments;  // "Отделы :  " + departments before the query runs
  FieldList fields;      // the columns a line is built from
  std::string (*line)(const BoundFields& f, const Group& g);
  const char* file_ext;  // after the key in the file name
  bool zip;              // deliver key + ".zip" holding the file
};

// ---- line builders ----------------------------------------------------------

std::string DotDecimal(const std::string& text) { return ReplaceAll(text, ",", "."); }

// label;EXT_CODE;FQTTY;RPRICE with a point as the decimal mark; the label
// comes from the settings and is a value like any other.
std::string LecOnLineLine(const BoundFields& f, const Group& g) {
  return TextFields(';').Text(g.key) + ";" + f.text(0) + ";" + DotDecimal(f.text(1)) + ";" +
         DotDecimal(PatternText(f.value(2), "#0.00"));
}

std::string LekVAptekeLine(const BoundFields& f, const Group&) { return f.Line(";"); }

// MED_ID, price, QTTY, each followed by a tab; the special price wins.
std::string LekMosCsvLine(const BoundFields& f, const Group&) {
  const Value& price = f.value(1).IsNull() ? f.value(2) : f.value(1);
  return f.text(0) + "\t" + PatternText(price, "#0.00") + "\t" + f.text(3) + "\t";
}

// ---- groups -----------------------------------------------------------------

// label=department list.
std::vector<Group> LabelGroups(const ExportRun& run) {
  std::vector<Group> groups;
  for (const auto& line : run.clients()) groups.push_back({ListName(line), ListValue(line)});
  return groups;
}

// department list=file name.
std::vector<Group> FileNameGroups(const ExportRun& run) {
  std::vector<Group> groups;
  for (const auto& line : run.clients()) groups.push_back({Trim(ListValue(line)), ListName(line)});
  return groups;
}

// Department ids grouped by their remainder modulo 1000, in the order in
// which each remainder first appears.
std::vector<Group> RemainderGroups(const ExportRun& run) {
  std::vector<Group> groups;
  std::map<int64_t, size_t> index;
  for (const auto& line : run.clients()) {
    const int64_t key = Value::Text(line).AsInt() % 1000;
    auto [it, added] = index.emplace(key, groups.size());
    if (added) groups.push_back({std::to_string(key), line});
    else groups[it->second].departments += "," + line;
  }
  return groups;
}

// ---- per-run set-up ---------------------------------------------------------

void PrepareLekVApteke(ExportRun& run, TQuery& q) {
  const TParam& p = run.params();
  if (p.Targets[run.t()].DiscOff) {
    TLogger::LogStrTime("   Выгрузка минимальной цены по товару");
    q.MacroByName("PRICE").SetValue(" min(I.RPRICE) over(partition by MED.MED_ID) as RPRICE, ");
    q.MacroByName("FPRICE").Clear();
  } else {
    TLogger::LogStrTime("   Выгрузка минимальной цены со скидкой по товару");
    q.MacroByName("PRICE").SetValue(" min(PRD.DPRICE) over(partition by MED.MED_ID) as RPRICE, ");
    q.MacroByName("FPRICE").SetValue(" left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1 ");
  }
  SetIncludeProps(q, p, run.t());
  SetExcludeProps(q, p, "mp2");
}

void PrepareLekMosCsv(ExportRun& run, TQuery& q) {
  const TParam& p = run.params();
  if (p.DiscFitDateOnAll && p.DF_VALUE.empty()) throw Error("Не заданы условия по сроку годности ");
  ApplyExpiryPrices(q, p, run.t());
  q.ParamByName("prop_id").SetInt(p.PricePropId);
  SetExcludeProps(q, p);
  SetExcludePropsPreorder(q, p);
  SetSupplierMacros(q, p);
  if (p.DEF_PZAK_QNT > 0) {
    q.MacroByName("PZAK").SetValue(PreorderQuantityExpression(p));
    q.MacroByName("USEPZAK").Clear();
  } else {
    // The stored ",0" keeps PZAK, so the empty preorder part still has four columns.
    q.MacroByName("USEPZAK").SetValue(" and cp.med_id=-1");
  }
}

// ---- the receivers ----------------------------------------------------------

const std::vector<GroupExport>& GroupExports() {
  static const std::vector<GroupExport> exports = {
      {kLecOnLine, "qrLecOnLine",
       QueryText("LecOnLine", "qrLecOnLine"),
       {}, false, Policy::Log, LabelGroups, nullptr, "", "", true,
       {{"EXT_CODE"}, {"FQTTY"}, {"RPRICE"}}, LecOnLineLine, ".csv", false},
      {kLekVApteke, "qrLekVApteke",
       QueryText("LekVApteke", "qrLekVApteke"),
       {}, true, Policy::Warn, FileNameGroups, PrepareLekVApteke, "ST.DEP_ID in(", ")", false,
       {{"MED_NAME"}, {"COUNTRY_NAME"}, {"VENDOR_NAME"}, {"RPRICE"}, {"FQTTY"}, {"MED_ID"}, {"VALID_DATE"},
        {"VBARCODE"}},
       LekVAptekeLine, "", false},
      {kLekMosCsv, "qrLekMosCSV",
       QueryText("LekMosCSV", "qrLekMosCSV"),
       {{"PZAK", ",0"}, {"SDEPID", "1"}}, false, Policy::Log, RemainderGroups, PrepareLekMosCsv, " ST.DEP_ID in (",
       ") and ", true, {{"MED_ID"}, {"PPRICE"}, {"PRICE"}, {"QTTY"}}, LekMosCsvLine, ".csv", true},
  };
  return exports;
}

const GroupExport& FindGroupExport(int t) {
  for (const auto& x : GroupExports())
    if (x.t == t) return x;
  throw Error("Нет описания выгрузки для ИС " + TargetName(t));
}

// A failure to write a group's file; it ends the run whatever the policy.
class FileError : public Error {
 public:
  using Error::Error;
};

template <class Step>
void FileStep(Step&& step) {
  try {
    step();
  } catch (const FileError&) {
    throw;
  } catch (const std::exception& e) {
    throw FileError(e.what());
  }
}

// Writes the open rows of a group to file as they arrive; returns the
// number of rows (0: nothing written).
int64_t WriteGroupRows(const GroupExport& x, Rows& q, const Group& g, const std::string& file) {
  if (q.Eof()) return 0;
  const BoundFields fields(q, x.fields);
  std::optional<TTextFileWriter> out;
  FileStep([&] { out.emplace(file, TextEncoding::kAnsi); });
  int64_t rows = 0;
  try {
    for (; !q.Eof(); q.Next(), ++rows) {
      const std::string line = x.line(fields, g);
      FileStep([&] { out->WriteLine(line); });
    }
    FileStep([&] { out->Close(); });
  } catch (...) {
    out->Discard();  // a group that failed leaves no half-written file
    throw;
  }
  return rows;
}

// Runs the group's query and writes its rows to file as they arrive;
// returns the number of rows (0: nothing written). The query stays open.
int64_t WriteGroup(const GroupExport& x, TQuery& q, const Group& g, const std::string& file) {
  const std::string clients = TargetCode(x.t) + "_CLIENTS";
  CheckFileNamePart(clients, g.key);
  const std::string departments = CheckedEntryDepartments(x.t, g.departments);
  q.MacroByName("SDEPS").SetValue(x.sdeps_prefix + departments + x.sdeps_suffix);
  if (x.log_departments) TLogger::LogStrTime("Отделы :  " + departments);
  q.Open();
  return WriteGroupRows(x, q, g, file);
}

std::string ExportGroups(ExportEnv& env, int t) {
  const GroupExport& x = FindGroupExport(t);
  return RunSkeleton(
      env, t,
      [&x](ExportRun& run) {
        run.CheckOutPath();
        if (x.check_clients) run.CheckClients();
        run.OpenDatabase();
        TQuery q(run.db(), x.query_name);
        for (const auto& [name, value] : x.form_macros) q.SetFormMacro(name, value);
        q.SetSQL(x.sql);
        if (x.prepare) x.prepare(run, q);

        for (const Group& g : x.groups(run)) {
          const std::string file = run.TmpFile(g.key + x.file_ext);
          int64_t rows = 0;
          try {
            rows = WriteGroup(x, q, g, file);
          } catch (const FileError&) {
            throw;
          } catch (const std::exception& e) {
            if (x.policy != Policy::Warn) throw;
            run.AddWarning(" Отделы ИД = " + g.departments + " : Ошибка  : " + e.what());
            q.Close();
            continue;
          }
          q.Close();
          const std::string count = std::to_string(rows);
          if (x.policy == Policy::Warn) {
            if (rows == 0) {
              run.AddWarning("Нет данных для выгрузки для отделов ИД = " + g.departments + " для ИС " + run.name());
              continue;
            }
            TLogger::LogStrTime(" Отделы ИД = " + g.departments + " выгружено записей :  " + count);
            run.Deliver(file);
            continue;
          }
          if (rows == 0) {
            TLogger::LogStrTime(" Нет данных для выгрузки  ");
            continue;
          }
          std::string delivered = file;
          if (x.zip) {
            delivered = run.TmpFile(g.key + ".zip");
            ZipFile(delivered, file);
          }
          run.Deliver(delivered);
          TLogger::LogStrTime(" выгружено записей :  " + count);
        }
      },
      {.per_department = x.policy == Policy::Warn});
}

}  // namespace

std::string DOExportLecOnLine(ExportEnv& env) { return ExportGroups(env, kLecOnLine); }
std::string DOExportLekVApteke(ExportEnv& env) { return ExportGroups(env, kLekVApteke); }
std::string DOExportLekMosCSV(ExportEnv& env) { return ExportGroups(env, kLekMosCsv); }

void DeclareCsvByGroupTargets() {
  DeclareTarget(kLekVApteke);
  DeclareTarget(kLekMosCsv);
  DeclareTarget(kLecOnLine);
}

}  // namespace qen
