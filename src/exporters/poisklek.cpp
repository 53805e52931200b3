// ПоискЛекарств: one sectioned text file spravka.sst per department, copied
// into a folder of that department under the output folder (the service
// collects it from there; there is no FTP delivery). The folder is emptied
// before each copy so that it holds only the newest file.

#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/mixfunc.h"
#include "db/query.h"
#include "export/delivery.h"
#include "export/sectioned_stock.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kPL = 1;

const char* const kSqlStock =
    "SELECT med.med_name,v.vendor_name,c.country_name,       null as PPRice,"
    "        MIN(i.sallprice) as sPrice,       MIN(minvalue(COALESCE( &FD_LINES"
    "         prd.dprice &FD_BRD         ,i.rprice),i.rprice)) AS price,"
    "        SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS qtty FROM stock st"
    "       INNER JOIN items i ON i.iid=st.iid       inner join medicine med on med.med_id=st.med_id"
    "       inner join vendor v on v.vendor_id=med.vendor_id"
    "       inner join country c on c.country_id=med.country_id"
    "       LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1"
    "       LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id WHERE st.dep_id=:dep_id"
    "       AND st.qtty>0 and I.GOOD and DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>"
    ":MONTH_SROKGODN"
    "       &EXCLUDEPROPS GROUP BY 1,2,3 ";

const char* const kSqlPreorder =
    "Union select med.med_name||' (на заказ)',v.vendor_name,c.country_name"
    "       ,min(mpp.val_num) as PPrice       ,min(cp.sprice)       ,min(cp.rprice) as Price"
    "       @PZAK from cli_price cp       inner join medicine med on med.med_id=cp.med_id"
    "       inner join vendor v on v.vendor_id=med.vendor_id"
    "       inner join country c on c.country_id=med.country_id"
    "       left outer join stock st on st.med_id=cp.med_id and st.dep_id=:dep_id"
    "       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=cp.med_id"
    "       &SUPPLIERLIST_From where cp.short_valid=0 and"
    "       cp.plqtty>(select ORDER_NO_BEST_QTTY from organization)       and coalesce(st.qtty,0)=0"
    "       &EXCLUDEPROPSZ       &SUPPLIERLIST group by 1,2,3 ";

// The file's path below a department's folder. It must start with a
// separator and stay inside that folder: the folder of the file is emptied
// before every copy, and with an empty name, a name glued to the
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

std::string DOExportPoiskLek(ExportEnv& env);
QEN_REGISTER_EXPORTER(kPL, DOExportPoiskLek);

std::string DOExportPoiskLek(ExportEnv& env) {
  return RunSkeleton(
      env, kPL,
      [](ExportRun& run) {
        const TParam& p = run.params();
        run.CheckOutPath(true);
        run.CheckClients(true);
        if (p.OutPath[kPL] == "FTP")
          throw Error("Выгрузка на FTP для ИС \"ПоискЛекарств\" не поддерживается : в OUTPATH укажите папку выгрузки");
        const std::string file_name = CheckedFileName(p.OutFileName[kPL]);
        run.OpenDatabase();

        TQuery q(run.db(), "qrData");
        PrepareSectionedStockQuery(q, p, kPL, SectionedStockSql(p, kSqlStock, kSqlPreorder));
        SectionedStockLayout layout;
        layout.work_file = run.TmpFile("spravka.sst");
        layout.row_line = RowLine;
        layout.deliver = [&p, &file_name, &run](int64_t department, const std::string& file) {
          const std::string destination = p.OutPath[kPL] + std::to_string(department) + file_name;
          const std::string folder = ExtractFilePath(destination);
          ForceFolder(folder);
          ClearFolder(folder, false);
          CopyFileIntoPlace(file, destination);
          run.CountDelivered(file);
          TLogger::LogStrTime("Выгрузка данных завершена успешно : " + destination);
        };
        ExportSectionedStock(run, q, layout);
      },
      {.per_department = true});
}

}  // namespace qen
