// ПоискЛекарств: one sectioned text file spravka.sst per department, copied
// into a folder of that department under the output folder (the service
// collects it from there; there is no FTP delivery). The folder holds only
// the newest file: the rest goes once the new one is in place.

#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "delivery/delivery.h"
#include "export/sectioned_stock.h"
#include "exporters/registry.h"

namespace qen {

std::string DOExportPoiskLek(ExportEnv& env);

namespace {

const TargetRecord kPL{
    {.rank = 1, .code = "PL", .name = "ПоискЛекарств",
     .description = "Файл spravka.sst каждого отдела в папке этого отдела", .output_format = "SST",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 20, .price_rules = true},
    DOExportPoiskLek};

const char* const kSqlStock = QueryText("PL", "qrData.stock");

const char* const kSqlPreorder = QueryText("PL", "qrData.preorder");

// The file's path below a department's folder. It must start with a
// separator and stay inside that folder: the folder of the file is emptied
// at every copy, and with an empty name, a name glued to the
// department id or a ".." part that folder would be the output folder
// itself (with every other department's file) or lie outside it.
std::string CheckedFileName(const std::string& setting) {
  const std::string name = NormalizePath(setting);
  const size_t below = name.find_first_not_of('/');
  const bool ok = below > 0 && below != std::string::npos && name.back() != '/' &&
                  IsRelativeSubPath(std::string_view(name).substr(below));
  if (!ok)
    throw Error("Недопустимое имя файла выгрузки (OUTFNAME) для ИС \"ПоискЛекарств\" : \"" + setting +
                "\". Ожидается путь файла внутри папки отдела, например \\spravka.sst");
  return name;
}

// Eleven empty fields, name, manufacturer, country, price, an empty field,
// quantity and three empty fields, each followed by "; ".
std::string RowLine(const SectionedStockRow& r) {
  return "; ; ; ; ; ; ; ; ; ; ; " + r.name + "; " + r.vendor + "; " + r.country + "; " + r.price + "; ; " +
         std::to_string(r.quantity) + "; ; ; ; ";
}

}  // namespace

std::string DOExportPoiskLek(ExportEnv& env) {
  return RunSkeleton(
      env, kPL,
      [](ExportRun& run) {
        const TParam& p = run.params();
        run.CheckOutPath(true);
        run.CheckClients(true);
        if (p.Targets[kPL].OutPath == "FTP")
          throw Error("Выгрузка на FTP для ИС \"ПоискЛекарств\" не поддерживается : в OUTPATH укажите папку выгрузки");
        const std::string file_name = CheckedFileName(p.Targets[kPL].OutFileName);
        run.OpenDatabase();

        TQuery q(run.db(), "qrData");
        PrepareSectionedStockQuery(q, p, kPL, SectionedStockSql(p, kSqlStock, kSqlPreorder));
        SectionedStockLayout layout;
        layout.work_file = run.TmpFile("spravka.sst");
        layout.row_line = RowLine;
        layout.deliver = [&file_name, &run](int64_t department, const std::string& file) {
          run.destination().ReplaceFolderContents(file, std::to_string(department) + file_name);
          run.CountDelivered(file);
        };
        ExportSectionedStock(run, q, layout);
      },
      {.per_department = true});
}

void DeclarePoisklekTargets() {
  DeclareTarget(kPL);
}

}  // namespace qen
