// Мониторинг цен: every stock line of goods with a monitoring code bought
// from a supplier with a registration code, in one semicolon-separated file
// or, when the target splits by department, one file per department.
#include <memory>

#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/text_writer.h"

namespace qen {

std::string DOExportMPRICE(ExportEnv& env);

namespace {

// MPRICE's own key: one file per department instead of one for all.
struct MpriceSettings {
  bool Dep_Separated = false;  // ДЕЛИТЬ_ПО_ОТДЕЛАМ
};

void ReadMpriceSettings(const TargetKeys& keys, TargetSettings& target) {
  target.own.Get<MpriceSettings>().Dep_Separated = keys.Yes("ДЕЛИТЬ_ПО_ОТДЕЛАМ", "НЕТ");
}

const TargetRecord kMPrice{
    {.rank = 12, .code = "MPRICE", .name = "Мониторинг цен",
     .description = "Товары с кодом мониторинга от поставщиков с кодом регистрации", .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::B, .menu_place = 20, .read_own = ReadMpriceSettings},
    DOExportMPRICE};

bool DepSeparated(const TParam& p) { return p.Targets[kMPrice].own.Get<MpriceSettings>().Dep_Separated; }

const char* const kSqlMPrice = QueryText("MPRICE", "qrMPrice");

const char* const kHeader = "DrugID;Segment;Year;Month;Series;TotDrugQn;MnfPrice;PrcPrice;RtlPrice;Funds;VendorID;Remark;SrcOrg";

// A number pattern with "." as the decimal mark; null counts as zero.
std::string Number(const char* pattern, const Value& v) {
  return ReplaceAll(FormatFloat(pattern, v.AsDouble()), ",", ".");
}

// mprice.csv of department 12 is mprice_12.csv.
std::string DepartmentFileName(const std::string& name, int64_t department) {
  return ChangeFileExt(name, "_" + std::to_string(department) + ExtractFileExt(name));
}

struct Columns {
  explicit Columns(const Rows& q)
      : dep_id(q.FieldIndex("DEP_ID")), ext_code(q.FieldIndex("EXT_CODE")), year(q.FieldIndex("SYEAR")),
        month(q.FieldIndex("SMONTH")), seria(q.FieldIndex("SERIA")), vprice(q.FieldIndex("VPRICE")),
        sallprice(q.FieldIndex("SALLPRICE")), reg_code(q.FieldIndex("REG_CODE")), med_id(q.FieldIndex("MED_ID")),
        med_name(q.FieldIndex("MED_NAME")), rprice(q.FieldIndex("RPRICE")), qtty(q.FieldIndex("QTTY")) {}
  int dep_id, ext_code, year, month, seria, vprice, sallprice, reg_code, med_id, med_name, rprice, qtty;
};

// The series stands between quotes (inner quotes doubled); every other
// value is a plain field of the semicolon-separated line.
std::string Line(const Rows& q, const Columns& c) {
  const TextFields fields(';');
  auto text = [&](int i) { return fields.Of(q.Field(i)); };
  return text(c.ext_code) + ";1;" + text(c.year) + ";" + text(c.month) + ";\"" +
         TextFields::Quoted(q.Field(c.seria).AsText()) + "\";" +
         Number("#0", q.Field(c.qtty)) + ";" + Number("#0.00", q.Field(c.vprice)) + ";" +
         Number("#0.0000", q.Field(c.sallprice)) + ";" + Number("#0.00", q.Field(c.rprice)) + ";0.00;" +
         text(c.reg_code) + ";;;;" + text(c.med_id) + ";" + text(c.med_name) + ";";
}

// The file of the current department (or of all of them), written as the
// rows arrive and delivered when the department ends.
class MonitoringFile {
 public:
  MonitoringFile(ExportRun& run, const std::string& name, const std::string& departments)
      : run_(run), name_(name), departments_(departments) {}

  void Start(int64_t department) {
    department_ = department;
    writer_ = std::make_unique<TTextFileWriter>(
        run_.TmpFile(DepSeparated(run_.params()) ? DepartmentFileName(name_, department) : name_));
    writer_->WriteLine(kHeader);
    count_ = 0;
  }
  void Add(const std::string& line) {
    writer_->WriteLine(line);
    ++count_;
  }
  void Save() {
    if (DepSeparated(run_.params())) TLogger::LogStrTime(" Отдел :  " + std::to_string(department_));
    else TLogger::LogStrTime(" Отделы :  " + departments_);
    TLogger::LogStrTime(" Выгружено записей :  " + std::to_string(count_));
    writer_->Close();
    run_.Deliver(writer_->path());
    writer_.reset();
  }
  bool started() const { return writer_ != nullptr; }
  int64_t department() const { return department_; }

 private:
  ExportRun& run_;
  std::string name_;
  std::string departments_;
  std::unique_ptr<TTextFileWriter> writer_;
  int64_t department_ = 0;
  int64_t count_ = 0;
};

}  // namespace

std::string DOExportMPRICE(ExportEnv& env) {
  return RunSkeleton(env, kMPrice, [](ExportRun& run) {
    const TParam& p = run.params();
    // Refused before the query; an empty name still fails when the file is
    // saved (the temporary folder itself), as it always has.
    const std::string name = CheckedOutFileName(run);
    run.OpenDatabase();
    const std::string departments = JoinDepartments(kMPrice, run.clients());
    TQuery q(run.db(), "qrMPrice");
    q.SetSQL(kSqlMPrice);
    SetDepartmentClause(q, departments);
    q.Open();
    if (q.Eof()) throw Error("Нет данных для выгрузки");

    const Columns columns(q);
    MonitoringFile file(run, name, departments);
    // The rows come ordered by department. A department id of 0 is a
    // department like any other: its rows never go into the next one's file.
    for (; !q.Eof(); q.Next()) {
      const int64_t department = q.Field(columns.dep_id).AsInt();
      if (!file.started()) {
        file.Start(department);
      } else if (DepSeparated(p) && department != file.department()) {
        file.Save();
        file.Start(department);
      }
      file.Add(Line(q, columns));
    }
    file.Save();
  });
}

void DeclareMpriceTargets() {
  DeclareTarget(kMPrice);
}

}  // namespace qen
