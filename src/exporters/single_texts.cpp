// One text file for all configured departments together: RusApteka and
// ВекФарма (semicolons, no header) and ПроТаблетки (a zipped CSV).
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/organisation.h"
#include "export/query_prep.h"
#include "exporters/registry.h"

namespace qen {

std::string DOExportRusApteka(ExportEnv& env);
std::string DOExportVekPharma(ExportEnv& env);
std::string DOExportProTabletky(ExportEnv& env);

namespace {

const TargetRecord kRusApteka{
    {.rank = 15, .code = "RusApteka", .name = "RusApteka",
     .description = "Остатки всех отделов одним файлом", .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 90},
    DOExportRusApteka};

const TargetRecord kVekPharma{
    {.rank = 18, .code = "VEKPHARMA", .name = "ВекФарма",
     .description = "Остатки всех отделов одним файлом", .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .clients_name = "VekPharma_Clients", .menu_block = MenuBlock::B, .menu_place = 110},
    DOExportVekPharma};

// price_rules goes with the ApplyExpiryPrices call in this target's prepare step; the other two
// records here have neither.
const TargetRecord kProTabletky{
    {.rank = 24, .code = "ProTabletky", .name = "ПроТаблетки",
     .description = "Остатки всех отделов одним файлом в архиве", .output_format = "ZIP of CSV ;",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 160, .price_rules = true},
    DOExportProTabletky};

const char* const kSqlRusApteka = QueryText("RusApteka", "qrRusApteka");

const char* const kSqlVekPharma = QueryText("VEKPHARMA", "qrVekPharma");

const char* const kSqlProTabletky = QueryText("ProTabletky", "qrProTabletky");

// The column order is the field order of the file. No head is set for this target, so a receiver
// can tell the values apart only by position.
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

// The name column uses kNoSemicolon because the separator is also ";": one left inside a name
// would shift the price and quantity after it.
const RowLayout kVekPharmaRow = {
    .columns = {{"MED_NAME", Cell::kNoSemicolon}, {"RPRICE", Cell::kComma}, {"QTTY", Cell::kComma}},
    .sep = ";",
    .after_each = true,
};

// Each row must end like the header in ProTabletkyTarget. The separator after ID_APT plus the ";;"
// suffix gives three closing semicolons, seven in the row, as in the header. Change the columns,
// the suffix and the header together.
const RowLayout kProTabletkyRow = {
    .columns = {{"MED_NAME"}, {"QTTY"}, {"PRICE"}, {"VENDOR_NAME"}, {"ID_APT"}},
    .sep = ";",
    .after_each = true,
    .suffix = ";;",
};

// The file OutFileName for the joined department list of the target.
ExportEntry ClientsFile(ExportRun& run, TQuery&) {
  // Joins all configured departments into one entry, which is why each target here writes a single
  // file however many clients are listed.
  return {.deps = JoinDepartments(run.t(), run.clients()), .file = CheckedOutFileName(run)};
}

// What all three share: a query without rows fails the run, and the record
// count is logged as soon as the file is saved.
EntryFiles OneFile(EntryFiles files) {
  // These three fields are overwritten whatever the caller passed, so a target that needs other
  // values has to set them after this call.
  files.on_empty = FailNoData();
  files.count_log = RecordCountLine;
  files.count_before_delivery = true;
  return files;
}

// RusApteka and ВекФарма: both checks, the connection, the property
// exclusion; no price rules.
void PrepareListedStock(ExportRun& run, TQuery& q) {
  // Path and client list are checked before the connection is opened, so a faulty setting shows up
  // without touching the database.
  run.CheckOutPath();
  run.CheckClients();
  run.OpenDatabase();
  SetExcludeProps(q, run.params());
}

// The table is a function-local static, built when the first export asks for it. By then
// DeclareSingleTextsTargets must have handed over the records, since the table refers to its
// target through kRusApteka.
const TextTarget& RusAptekaTarget() {
  static const TextTarget target{
      .t = kRusApteka,
      .query_name = "qrRusApteka",
      .sql = kSqlRusApteka,
      .form_macros = {{"SDEPS", "null"}},
      .prepare =
          [](ExportRun& run, TQuery& q) {
            PrepareListedStock(run, q);
            // The query gets one month less than the setting: 3 is passed as 2, and 0 as -1, with
            // no lower limit applied here.
            q.ParamByName("MONTH_SROKGODN").SetInt(run.params().MONTH_COUNT_SROKGODN - 1);
          },
      .files = OneFile({.departments = BareDepartments, .rows = RowsOf(kRusAptekaRow)}),
      .single = ClientsFile,
  };
  return target;
}

// The shared preparation is enough as it stands, because this target sets no query parameter of
// its own. Its departments go through DepartmentClause, not BareDepartments as for RusApteka, so
// the two queries are not interchangeable.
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

const TextTarget& ProTabletkyTarget() {
  static const TextTarget target{
      .t = kProTabletky,
      .query_name = "qrProTabletky",
      .sql = kSqlProTabletky,
      .prepare =
          [](ExportRun& run, TQuery& q) {
            const TParam& p = run.params();
            // PrepareListedStock is not used here because it calls CheckClients, while this target
            // accepts an empty client list.
            run.CheckOutPath();
            run.OpenDatabase();
            // The expiry conditions are checked before ApplyExpiryPrices uses the same settings on
            // the query.
            CheckExpiryConditions(p);
            ApplyExpiryPrices(q, p, kProTabletky);
            SetExcludeProps(q, p);
          },
      .files = OneFile({
          .encoding = TextEncoding::kUtf8Bom,
          .departments = DepartmentClause,  // an empty client list exports every department
          .head = [](const ExportEntry&, const Rows&) -> std::vector<std::string> {
            // One string is one header line. It names the five columns of kProTabletkyRow in their
            // order, under the receiver's own titles: QTTY is COUNT and VENDOR_NAME is
            // MANUFACTURER.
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

// All three exporters differ only in the table they hand to RunTextTarget, so a change to one
// format belongs in its table or row layout.
std::string DOExportRusApteka(ExportEnv& env) { return RunTextTarget(env, RusAptekaTarget()); }
std::string DOExportVekPharma(ExportEnv& env) { return RunTextTarget(env, VekPharmaTarget()); }
std::string DOExportProTabletky(ExportEnv& env) { return RunTextTarget(env, ProTabletkyTarget()); }

// A new target in this file needs its record added here too, or it never reaches the table.
void DeclareSingleTextsTargets() {
  DeclareTarget(kRusApteka);
  DeclareTarget(kVekPharma);
  DeclareTarget(kProTabletky);
}

}  // namespace qen
