// МояАптека and МояАптека.Экспорт: semicolon-separated files with a header
// line for an accounting service. МояАптека writes the stock; the export
// writes five files into sub-folders of their own: stock, goods properties,
// price lists, orders closed since its previous run, assortment parameters.
#include "config/run_results.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/text_fields.h"
#include "formats/text_writer.h"

namespace qen {

std::string DOExportMYAPT(ExportEnv& env);
std::string DOExportMYAPTEXP(ExportEnv& env);

namespace {

const TargetRecord kMyApt{
    {.rank = 40, .code = "MYAPT", .name = "МояАптека",
     .description = "Остатки для учётной системы, с заголовком", .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::B, .menu_place = 130},
    DOExportMYAPT};

const TargetRecord kMyAptExp{
    {.rank = 41, .code = "MYAPTEXP", .name = "МояАптека.Экспорт",
     .description = "Остатки, свойства, прайс-листы, заказы и ассортимент: пять файлов в подпапках",
     .output_format = "CSV ;",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::B, .menu_place = 140},
    DOExportMYAPTEXP};

const char* const kSqlStock = QueryText("MYAPT", "qrMyApt");

const char* const kSqlProps = QueryText("MYAPTEXP", "qrMyAptExpProps");

const char* const kSqlPrice = QueryText("MYAPTEXP", "qrMyAptExpPrice");

const char* const kSqlOrders = QueryText("MYAPTEXP", "qrMyAptExpOrders");

const char* const kSqlAp = QueryText("MYAPTEXP", "qrMyAptExpAP");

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
  const TextFields fields(';');
  std::string line;
  for (; !q.Eof(); q.Next(), ++count) {
    line.clear();
    for (int i = 0; i < q.FieldCount(); ++i) {
      if (i) line += ';';
      line += fields.Of(q.Field(i));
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

void DeclareMyaptTargets() {
  DeclareTarget(kMyApt);
  DeclareTarget(kMyAptExp);
}

}  // namespace qen
