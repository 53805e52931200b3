// TZCSV: the whole organisation's stock in one UTF-8 file, named by the day
// and the organisation; every line starts with the configured address.
#include "core/format.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/organisation.h"
#include "exporters/registry.h"

namespace qen {

std::string DOExportTZCSV(ExportEnv& env);

namespace {

// The target's own key: the address columns every line starts with.
struct TzcsvSettings {
  std::string Address;  // АДРЕС
};

void ReadTzcsvSettings(const TargetKeys& keys, TargetSettings& target) {
  target.own.Get<TzcsvSettings>().Address = keys.String("АДРЕС", ",,,,,,,");
}

const TargetRecord kTZCSV{
    {.rank = 9, .code = "TZCSV", .name = "TZCSV",
     .description = "Остатки организации одним файлом, адрес в каждой строке", .output_format = "CSV , UTF-8",
     .menu_block = MenuBlock::B, .menu_place = 90, .read_own = ReadTzcsvSettings},
    DOExportTZCSV};

const char* const kSqlTZCSV = QueryText("TZCSV", "qrData");

// Seven empty address columns unless АДРЕС says otherwise.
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

const TextTarget& TZCSVTarget() {
  static const TextTarget target{
      .t = kTZCSV,
      .query_name = "qrData",
      .sql = kSqlTZCSV,
      .prepare = [](ExportRun& run, TQuery&) { run.OpenDatabase(); },
      // No rows fail the run; the record count is logged as soon as the file is saved.
      .files = {.encoding = TextEncoding::kUtf8Bom,
                .on_empty = FailNoData(),
                .rows = RowsOf(kTZCSVRow,
                               [](const TParam& p) { return p.Targets[kTZCSV].own.Get<TzcsvSettings>().Address; }),
                .count_log = RecordCountLine,
                .count_before_delivery = true},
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

}  // namespace

std::string DOExportTZCSV(ExportEnv& env) { return RunTextTarget(env, TZCSVTarget()); }

void DeclareTzcsvTargets() {
  DeclareTarget(kTZCSV);
}

}  // namespace qen
