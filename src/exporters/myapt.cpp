// МояАптека and МояАптека.Экспорт: semicolon-separated files with a header
// line for an accounting service. МояАптека writes the stock; the export
// writes five files into sub-folders of their own: stock, goods properties,
// price lists, orders closed since its previous run, assortment parameters.
#include "config/run_results.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "export/query_prep.h"
#include "export/text_writer.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kMyApt = 40;
constexpr int kMyAptExp = 41;

const char* const kSqlStock =
    "select F.FIRM_NAME,\n"
    "       DEP.DEP_ID,\n"
    "       DEP.DEP_NAME,\n"
    "       MED.MED_ID,\n"
    "       MED.MED_NAME,\n"
    "       MK.KIND_NAME,\n"
    "       PHGR.PHARM_NAME,\n"
    "       MED.ANALOG_ID,\n"
    "       I.IID,\n"
    "       PRTN.PARTNER_NAME,\n"
    "       cast(ST.QTTY * 1E0 / I.DIVISOR as numeric(15,4)) as STQTTY,\n"
    "       V.VENDOR_NAME,\n"
    "       PRT.INVOICE_NUM,\n"
    "       FDT(PRT.INVOICE_DATE, 'dd.mm.yyyy') as INVDATE,\n"
    "       I.VPRICE,\n"
    "       I.SALLPRICE,\n"
    "       I.RPRICE,\n"
    "       I.RATE,\n"
    "       cast(ST.QTTY * 1E0 / I.DIVISOR * I.SALLPRICE as numeric(15,4)) as STSUM,\n"
    "       I.SERIA,\n"
    "       FDT(I.VALID_DATE, 'dd.mm.yyyy') as VALIDDATE,\n"
    "       I.REG_PRICE,\n"
    "       I.IVBARCODE\n"
    "\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = ST.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        inner join DEPARTMENT DEP on DEP.DEP_ID = ST.DEP_ID\n"
    "        inner join FIRMS F on F.FIRM_ID = DEP.FIRM_ID\n"
    "        inner join MEDKIND MK on MK.KIND_ID = MED.KIND_ID\n"
    "        inner join PARTIES PRT on PRT.PART_ID = I.PART_ID\n"
    "        inner join PARTNERS PRTN on PRTN.PARTNER_ID = PRT.PARTNER_ID\n"
    "        left outer join PHARMGROUP PHGR on PHGR.PHARM_ID = MED.PHARM_ID\n"
    "where ST.QTTY > 0 and\n"
    "      I.GOOD \n"
    "      &SDEPS";

const char* const kSqlProps =
    "select MED.MED_ID,\n"
    "       MED.MED_NAME,\n"
    "       P.PROP_ID,\n"
    "       P.PROP_NAME,\n"
    "       MP.VAL_NUM,       \n"
    "       iif(P.PROPTYPE = 3, MP.VAL_STR,\n"
    "         iif(P.PROPTYPE = 4 and MP.VAL_DATE is not null,FDT(MP.VAL_DATE,'dd.mm.yyyy'), ''))as VAL_STR,\n"
    "       iif(P.PROPTYPE = 1, 1, 0) as VAL_BOOL\n"
    "from MEDPROPS MP\n"
    "        inner join PROPS P on P.PROP_ID = MP.PROP_ID\n"
    "        inner join MEDICINE MED on MED.MED_ID = MP.MED_ID\n"
    "order by 2, 3\n";

const char* const kSqlPrice =
    "select PL.SUPPLIER_ID,\n"
    "       PRT.PARTNER_NAME,\n"
    "       PLI.MED_ID,\n"
    "       EM.EMED_NAME,\n"
    "       PLI.EXT_CODE,\n"
    "       PLPR.PRICE,\n"
    "       coalesce(PE.EPRICE,PLPR.PRICE) as CLEAR_PRICE,\n"
    "       PLI.QTTY,\n"
    "       PLI.MINQTTY,\n"
    "       FDT(PL.PLDATE, 'dd.mm.yyyy') as PLDATE,\n"
    "       coalesce(V.VENDOR_NAME, EM.EVENDOR_NAME) as VND_NAME,\n"
    "       FDT(PLI.VALID_DATE, 'dd.mm.yyyy') as VALID_DATE\n"
    "\n"
    "from PLIST PL\n"
    "        inner join PLITEM PLI on PLI.PLID = PL.PLID\n"
    "        inner join PARTNERS PRT on PRT.PARTNER_ID = PL.SUPPLIER_ID\n"
    "        inner join EXT_MEDICINE EM on EM.CODETYPE = PL.CODETYPE and\n"
    "              EM.EXT_CODE = PLI.EXT_CODE\n"
    "        inner join PLPRICES PLPR on PLPR.PLID = PL.PLID and\n"
    "              PLPR.NUM = PLI.NUM and\n"
    "              PLPR.PAYTYPE = PL.PAYTYPE\n"
    "        inner join PR_PLIST_EPRICE(PL.PLID, PLI.NUM, null, null) PE on 1 = 1\n"
    "        left outer join MEDICINE MED on MED.MED_ID = PLI.MED_ID\n"
    "        left outer join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "\n"
    "where PL.ISACTIVE = 1\n"
    "order by PL.SUPPLIER_ID, PLI.MED_ID  ";

const char* const kSqlOrders =
    "select F.FIRM_NAME,\n"
    "       OI.EXT_CODE,\n"
    "       OI.MED_ID,\n"
    "       MED.MED_NAME,\n"
    "       V.VENDOR_NAME,\n"
    "       OI.QTTY,\n"
    "       OI.PRICE,\n"
    "       OI.QTTY * OI.PRICE as SSUM,\n"
    "       FDT(O.ORDERDATE, 'dd.mm.yyyy') as ODATE,\n"
    "       DEP.DEP_NAME,\n"
    "       P.PARTNER_NAME\n"
    "from ORDERS O\n"
    "        inner join ORDERITEM OI on OI.ORDER_ID = O.ORDER_ID\n"
    "        inner join DEPARTMENT DEP on DEP.DEP_ID = O.DEP_ID\n"
    "        inner join FIRMS F on F.FIRM_ID = DEP.FIRM_ID\n"
    "        inner join MEDICINE MED on MED.MED_ID = OI.MED_ID\n"
    "        inner join PARTNERS P on P.PARTNER_ID = O.SUPPLIER_ID\n"
    "        left outer join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "where O.ORDERTYPE = 3 \n"
    "      &SDEPS\n"
    "      &CLOSEDATE   ";

const char* const kSqlAp =
    "select DEP.DEP_NAME,\n"
    "       A.MED_ID,\n"
    "       MED.MED_NAME,\n"
    "       INM.INTER_NAME,\n"
    "       V.VENDOR_NAME,\n"
    "       MK.KIND_NAME,\n"
    "       PH.PHARM_NAME,\n"
    "       A.STATUS,\n"
    "       FDT(A.CHANGEDATE, 'dd.mm.yyyy') as STSTUS_DATE,\n"
    "       A.comment,\n"
    "       A.SPEED,\n"
    "       A.QMIN,\n"
    "       A.QMAX,\n"
    "       FDT(A.QDATE, 'dd.mm.yyyy') as Q_DATE,\n"
    "       A.STOCK_QTTY,\n"
    "       A.STOCK_SSUM,\n"
    "       A.SPRICE,\n"
    "       A.DAYS_ALL,\n"
    "       A.DAYS_DEF,\n"
    "       A.DAYS_SALE,\n"
    "       A.SALE_QTTY,\n"
    "       A.SALE_SSUM,\n"
    "       A.QMIN_MIN\n"
    "from ASSORT A\n"
    "        inner join DEPGROUP DG on DG.DGROUP_ID = A.DGROUP_ID\n"
    "        inner join DEPARTMENT DEP on DEP.DEP_ID=DG.DEP_ID\n"
    "        inner join MEDICINE MED on MED.MED_ID = A.MED_ID\n"
    "        left outer join INTERNAMES INM on INM.INTER_ID = MED.INTER_ID\n"
    "        left outer join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "        left outer join MEDKIND MK on MK.KIND_ID = MED.KIND_ID\n"
    "        left outer join PHARMGROUP PH on PH.PHARM_ID = MED.PHARM_ID\n"
    "where 1 = 1 \n"
    "      &SDEPS\n"
    "order by DG.DEP_ID, A.MED_ID  ";

const char* const kStockHeader =
    "Юр_лицо;Отдел_ИД;Отдел_Наименование;Код_товара;Наименование_товара;Вид_товара;Фармгруппа;Код_аналога;"
    "Штрих-код;Поставщик;Кол-во;Производитель;Номер_накланой;Дата_накладной;Цена_Производителя;"
    "Цена_поставщика_с_НДС;Цена_розничная;Наценка_аптеки;Сумма_закупки_с_НДС;Серия;Срок_годности;Цена_реестра;"
    "ШК_Производителя";

// One file of the export. File and sub-folder names are a fixed head, the
// time of writing in a pattern, and a fixed tail.
struct Section {
  const char* query_name;
  const char* sql;
  const char* department_filter;  // prefix of SDEPS, or nullptr for no filter
  bool since_last_run;            // the orders: CLOSEDATE after the previous run
  const char* log_line;
  const char* log_time_pattern;   // time appended to the log line, or nullptr
  const char* file_head;
  const char* file_pattern;
  const char* sub_dir_head;
  const char* sub_dir_pattern;  // nullptr for a fixed sub-folder
  const char* header;
  const char* error_label;
};

// Sub-folder paths use "/"; delivery creates what is missing, locally or on
// the FTP server.
const Section kSections[] = {
    {"qrMyAptExpStock", kSqlStock, " and ST.DEP_ID in (", false, "   Товарные запасы на : ", "hh.nn.ss dd.mm.yyyy",
     "ETZ_", "dd.mm.yyyy_hh-nn", "ETZ/all/", "mm.yyyy", kStockHeader, "Товарные запасы"},
    {"qrMyAptExpProps", kSqlProps, nullptr, false, "   Свойства товаров", nullptr, "Props_", "dd.mm.yyyy", "Props/",
     nullptr,
     "Код товара;Наименование товара;Код свойства;Наименование св-ва;значение числовое;Значение текстовое;"
     "значение логическое",
     "Свойства товаров"},
    {"qrMyAptExpPrice", kSqlPrice, nullptr, false, "   Прайс-листы", nullptr, "Price_", "hh^dd.mm.yyyy",
     "/Old_Price_Store/", nullptr,
     "Код поставщика;Поставщик;Код товара;Наименование товара внешн.;Код товара внешн.;Цена исх;Цена очищен;"
     "Кол-во;Мин.партия;Дата Прайса;Производитель;Срок годности",
     "Прайс-листы"},
    {"qrMyAptExpOrders", kSqlOrders, " and O.DEP_ID in (", true, "   Заказы  с ", "hh.nn.ss dd.mm.yyyy",
     "OrderItems_", "dd.mm.yyyy", "/OrderItems/", nullptr,
     "Юр_лицо;Внешний_Код;Внутренний_код;Наименование;Производитель;Кол-во;Цена;Сумма;Дата_Заявки;Отдел;"
     "Поставщик",
     "Заказы"},
    // The header names one column more than the query has (the last one
    // stays without a value), and "Cкорость" begins with a Latin C.
    {"qrMyAptExpAP", kSqlAp, " and DG.DEP_ID in (", false, "   AП ", nullptr, "AP_", "dd.mm.yyyy", "/AP/", "mm.yyyy",
     "Группа отделов;Код товара;Название товара;МНН;Фирма-производитель;Вид товара;Фарм.группа;Статус;"
     "Изменение статуса;Примечание;Cкорость продаж шт/мес;Точка заказа шт;Макс запас шт;Не изменять до;"
     "Текущий запас шт;Текущий запас сумма закуп;Цена закупки средняя;Дней статистики;Дней дефектуры;"
     "Дней продаж;Продажи Число чеков;Продажи Кол-во шт;Продажи Сумма закупки;Мин запас",
     "АП"},
};

// " and ST.DEP_ID in (<list>) ": an empty list gives empty brackets, which
// the database refuses.
void SetDepartments(TQuery& q, const char* prefix, const std::string& departments) {
  q.MacroByName("SDEPS").SetValue(prefix + departments + ") ");
}

// Writes the query's rows under the header, every value in column order
// joined by ";", and delivers the file. A query without rows writes nothing.
void WriteQueryCsv(ExportRun& run, TQuery& q, const std::string& header, const std::string& file_name,
                   const std::string& sub_dir) {
  q.Open();
  if (q.Eof()) {
    TLogger::LogStrTime(" Нет данных для выгрузки  ");
    return;
  }
  const std::string path = run.TmpFile(file_name);
  TTextFileWriter file(path);
  file.WriteLine(header);
  int64_t count = 0;
  std::string line;
  for (; !q.Eof(); q.Next(), ++count) {
    line.clear();
    for (int i = 0; i < q.FieldCount(); ++i) {
      if (i) line += ';';
      line += q.Field(i).AsText();
    }
    file.WriteLine(line);
  }
  file.Close();
  run.Deliver(path, sub_dir);
  TLogger::LogStrTime(" выгружено записей :  " + std::to_string(count));
}

// One section of the export; returns its error text, empty on success.
std::string WriteSection(ExportRun& run, const Section& s, const std::string& departments, const DateTime& since) {
  try {
    std::string log = s.log_line;
    if (s.log_time_pattern) log += FormatDateTime(s.log_time_pattern, s.since_last_run ? since : DateTime::Now());
    TLogger::LogStrTime(log);
    TQuery q(run.db(), s.query_name);
    q.SetSQL(s.sql);
    if (s.department_filter) SetDepartments(q, s.department_filter, departments);
    if (s.since_last_run)
      q.MacroByName("CLOSEDATE").SetValue(" and  O.CLOSEDATE >'" + FormatDateTime("dd.mm.yyyy hh:nn:ss", since) + "'");
    const std::string file_name = s.file_head + FormatDateTime(s.file_pattern, DateTime::Now()) + ".csv";
    std::string sub_dir = s.sub_dir_head;
    if (s.sub_dir_pattern) sub_dir += FormatDateTime(s.sub_dir_pattern, DateTime::Now()) + "/";
    WriteQueryCsv(run, q, s.header, file_name, sub_dir);
    return {};
  } catch (const std::exception& e) {
    return ExportErrorPrefix(run.t()) + s.error_label + " : " + e.what();
  }
}

}  // namespace

std::string DOExportMYAPT(ExportEnv& env);
std::string DOExportMYAPTEXP(ExportEnv& env);
QEN_REGISTER_EXPORTER(kMyApt, DOExportMYAPT);
QEN_REGISTER_EXPORTER(kMyAptExp, DOExportMYAPTEXP);

std::string DOExportMYAPT(ExportEnv& env) {
  return RunSkeleton(env, kMyApt, [](ExportRun& run) {
    run.CheckOutPath();
    run.OpenDatabase();
    const std::string departments = JoinDepartments(kMyApt, run.clients());
    TQuery q(run.db(), "qrMyApt");
    q.SetSQL(kSqlStock);
    SetDepartments(q, " and ST.DEP_ID in (", departments);
    TLogger::LogStrTime("Отделы :  " + departments);
    WriteQueryCsv(run, q, kStockHeader, "ExportTZ.csv", "");
  });
}

std::string DOExportMYAPTEXP(ExportEnv& env) {
  return RunSkeleton(env, kMyAptExp, [](ExportRun& run) {
    run.CheckOutPath();
    DateTime since = GetLastExportTime(kMyAptExp);
    if (since == DateTime::Zero()) since = DateTime::Now();
    TLogger::LogStrTime("Дата последней выгрузки :  " + FormatDateTime("hh:nn:ss dd.mm.yyyy", since));
    run.OpenDatabase();
    const std::string departments = JoinDepartments(kMyAptExp, run.clients());
    TLogger::LogStrTime("Отделы :  " + departments);
    std::string errors;
    for (const Section& s : kSections) errors += WriteSection(run, s, departments, since);
    // Every section's error text already starts with the run's error prefix,
    // which the skeleton puts in front of a raised message: raise the rest.
    if (!errors.empty()) throw Error(errors.substr(ExportErrorPrefix(kMyAptExp).size()));
  });
}

}  // namespace qen
