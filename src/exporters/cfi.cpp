// ЦФИ: one XML price document for the listed departments together. Its
// header carries the service's login and password: they go into the
// document only, never into the log or a result text.
#include "core/error.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/fields.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/xml.h"

namespace qen {

std::string DOExportCFI(ExportEnv& env);

namespace {

// CFI's own keys: the login the document carries in its header.
struct CfiSettings {
  std::string Login;     // Логин
  std::string Password;  // Пароль
};

void ReadCfiSettings(const TargetKeys& keys, TargetSettings& target) {
  CfiSettings& own = target.own.Get<CfiSettings>();
  own.Login = keys.String("Логин", "");
  own.Password = keys.String("Пароль", "");
}

const TargetRecord kCFI{
    {.rank = 22, .code = "CFI", .name = "ЦФИ",
     .description = "Прайс-документ отделов списка", .output_format = "XML",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 140, .default_file_ext = ".xml",
     .read_own = ReadCfiSettings},
    DOExportCFI};

const char* const kSqlCfi = QueryText("CFI", "qrCfi");

// The fields of an item, in this order; each name is also its element's name.
const FieldList kFieldsCfi = {
    {"КодТовара", "КодТовара", true, 0}, {"Цена", "Цена", true, 2},     {"Количество", "Количество", true, 0},
    {"СрокГодности", "СрокГодности", true, 10}, {"EAN13", "EAN13", true, 0}, {"ИмяПреп", "ИмяПреп", true, 120},
    {"Производитель", "Производитель", true, 60},
};

// The document up to the pharmacy element, which is left open for the items.
void WriteHead(TXmlWriter& w, const TParam& p, const std::string& pharmacy_code) {
  w.Open(w.Name("ДокументПрайс"));
  w.Attribute(w.Name("Идентификатор"), "Пусто");
  w.Open(w.Name("Заголовок"));
  const CfiSettings& own = p.Targets[kCFI].own.Get<CfiSettings>();
  w.Leaf(w.Name("Логин"), own.Login);
  w.Leaf(w.Name("Пароль"), own.Password);
  w.Leaf(w.Name("Версия_Клиента"), "Фармелон");
  w.Leaf(w.Name("Серийный_Номер"), "");
  w.Close();
  w.Open(w.Name("ПрайсЛист"));
  w.Open(w.Name("Аптека"));
  w.Attribute(w.Name("Код"), pharmacy_code);
}

}  // namespace

std::string DOExportCFI(ExportEnv& env) {
  return RunSkeleton(env, kCFI, [](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath();
    run.CheckClients();
    CheckFileNamePart("OUTFNAME", p.Targets[kCFI].OutFileName);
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
    const std::string file = run.TmpFile(p.Targets[kCFI].OutFileName);
    // Written as the rows come: the document is as large as the stock.
    TXmlWriter doc(file, 1, "WIN1251");
    WriteHead(doc, p, pharmacy_code);
    const TXmlName item = doc.Name("ТоварнаяПозиция");
    std::vector<TXmlName> names;
    for (size_t i = 0; i < fields.size(); ++i) names.push_back(doc.Name(fields.def(i).name));
    int64_t count = 0;
    for (; !q.Eof(); q.Next()) {
      doc.Open(item);
      for (size_t i = 0; i < fields.size(); ++i) doc.Leaf(names[i], fields.text(i));
      doc.Close();
      ++count;
    }
    doc.Finish();
    q.Close();
    TLogger::LogStrTime(" Выгружено записей :  " + std::to_string(count));
    run.Deliver(file);
  });
}

void DeclareCfiTargets() {
  DeclareTarget(kCFI);
}

}  // namespace qen
