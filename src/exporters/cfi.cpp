// ЦФИ: one XML price document for the listed departments together. Its
// header carries the service's login and password: they go into the
// document only, never into the log or a result text.
#include "core/error.h"
#include "core/log.h"
#include "db/query.h"
#include "export/fields.h"
#include "export/query_prep.h"
#include "export/xml.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kCFI = 22;

const char* const kSqlCfi =
    "select ST.MED_ID as \"КодТовара\",\n"
    "       I.RPRICE as \"Цена\",\n"
    "       trunc(ST.QTTY * 1E0 / I.DIVISOR) as \"Количество\",\n"
    "       FDT(I.VALID_DATE, 'dd.mm.yyyy') as \"СрокГодности\",\n"
    "       coalesce(I.IVBARCODE, MED.VBARCODE) as \"EAN13\",\n"
    "       MED.MED_NAME as \"ИмяПреп\",\n"
    "       V.VENDOR_NAME as \"Производитель\"\n"
    "from STOCK ST\n"
    "        inner join ITEMS I on I.IID = ST.IID\n"
    "        inner join MEDICINE MED on MED.MED_ID = I.MED_ID\n"
    "        inner join VENDOR V on V.VENDOR_ID = MED.VENDOR_ID\n"
    "where ST.QTTY > 0 and  I.GOOD\n"
    "       &SDEPS\n"
    "       &INCLUDEPROPS\n"
    "       &EXCLUDEPROPS\n"
    "order by 1  ";

// The fields of an item, in this order; each name is also its element's name.
const FieldList kFieldsCfi = {
    {"КодТовара", "КодТовара", true, 0}, {"Цена", "Цена", true, 2},     {"Количество", "Количество", true, 0},
    {"СрокГодности", "СрокГодности", true, 10}, {"EAN13", "EAN13", true, 0}, {"ИмяПреп", "ИмяПреп", true, 120},
    {"Производитель", "Производитель", true, 60},
};

// The document up to the pharmacy element, which it returns.
TXmlElement BuildHead(TXmlDocument& doc, const TParam& p, const std::string& pharmacy_code) {
  TXmlElement root = doc.Root();
  doc.AddAttribute(root, "Идентификатор", "Пусто");
  TXmlElement head = doc.AddChild(root, "Заголовок");
  doc.SetText(doc.AddChild(head, "Логин"), p.CFI_Login);
  doc.SetText(doc.AddChild(head, "Пароль"), p.CFI_Password);
  doc.SetText(doc.AddChild(head, "Версия_Клиента"), "Фармелон");
  doc.AddChild(head, "Серийный_Номер");
  TXmlElement pharmacy = doc.AddChild(doc.AddChild(root, "ПрайсЛист"), "Аптека");
  doc.AddAttribute(pharmacy, "Код", pharmacy_code);
  return pharmacy;
}

}  // namespace

std::string DOExportCFI(ExportEnv& env);
QEN_REGISTER_EXPORTER(kCFI, DOExportCFI);

std::string DOExportCFI(ExportEnv& env) {
  return RunSkeleton(env, kCFI, [](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath();
    run.CheckClients();
    CheckFileNamePart("OUTFNAME", p.OutFileName[kCFI]);
    run.OpenDatabase();

    TQuery q(run.db(), "qrCfi");
    q.SetSQL(kSqlCfi);
    StringList departments;
    for (const std::string& line : run.clients()) departments.push_back(ListName(line));
    SetDepartmentClause(q, JoinDepartments(kCFI, departments));
    const std::string pharmacy_code = ListValue(run.clients().front());
    SetIncludeProps(q, p, kCFI);
    SetExcludeProps(q, p, "mp2");
    q.Open();
    if (q.Eof()) throw Error("Нет данных для выгрузки  ");

    const BoundFields fields(q, kFieldsCfi);
    auto doc = CreateXmlDocument("ДокументПрайс", 1, "WIN1251");
    TXmlElement pharmacy = BuildHead(*doc, p, pharmacy_code);
    int64_t count = 0;
    for (; !q.Eof(); q.Next()) {
      TXmlElement item = doc->AddChild(pharmacy, "ТоварнаяПозиция");
      for (size_t i = 0; i < fields.size(); ++i) doc->SetText(doc->AddChild(item, fields.def(i).name), fields.text(i));
      ++count;
    }
    const std::string file = run.TmpFile(p.OutFileName[kCFI]);
    doc->Save(file);
    doc.reset();
    q.Close();
    TLogger::LogStrTime(" Выгружено записей :  " + std::to_string(count));
    run.Deliver(file);
  });
}

}  // namespace qen
