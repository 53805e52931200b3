// ЛекМос SST: one sectioned text file per department with its stock and,
// with preorder on, the goods that can be ordered; every department's file
// goes out under the same name.
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/sectioned_stock.h"
#include "exporters/registry.h"

namespace qen {

std::string DOExportLekMosSST(ExportEnv& env);

namespace {

const TargetRecord kLekMosSST{
    {.rank = 11, .code = "LMSST", .name = "ЛекМос SST",
     .description = "Секционный текст остатков на каждый отдел, с предзаказом", .output_format = "SST",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 40, .price_rules = true,
     .one_file_name = true},
    DOExportLekMosSST};

const char* const kStockPart = QueryText("LMSST", "qrData.stock");

const char* const kPreorderPart = QueryText("LMSST", "qrData.preorder");

// Fields are separated by "; "; the line ends with a blank field.
std::string RowLine(const SectionedStockRow& r) {
  return r.med_id + "; " + r.name + "; " + r.vendor + "; " + r.country + "; " + r.price + "; ; " +
         std::to_string(r.quantity) + "; ; ; ; ";
}

}  // namespace

std::string DOExportLekMosSST(ExportEnv& env) {
  return RunSkeleton(
      env, kLekMosSST,
      [](ExportRun& run) {
        const TParam& p = run.params();
        run.CheckOutPath(true);
        run.CheckClients(true);
        // An empty name fails when the file is created, as it always has.
        const std::string file_name = CheckedOutFileName(run);
        run.OpenDatabase();
        TQuery q(run.db(), "qrData");
        PrepareSectionedStockQuery(q, p, kLekMosSST, SectionedStockSql(p, kStockPart, kPreorderPart));
        SectionedStockLayout layout;
        layout.work_file = run.TmpFile(file_name);
        layout.row_line = RowLine;
        layout.deliver = [&run](int64_t, const std::string& file) { run.Deliver(file); };
        ExportSectionedStock(run, q, layout);
      },
      {.per_department = true});
}

void DeclareLmsstTargets() {
  DeclareTarget(kLekMosSST);
}

}  // namespace qen
