// Stock followed by the goods that can be ordered from the suppliers' price
// lists: СправМедика (pipe-separated), 009 (name=value records under a
// client key block) and Типовая (a zipped CSV), one file per client entry.
#include "config/targets.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/organisation.h"
#include "export/query_prep.h"
#include "exporters/registry.h"

namespace qen {

// Three exports that put a pharmacy's stock and its orderable goods into one file through a single
// query each, run by RunTextTarget from a table of callbacks. The prepare callback sets up prices
// and preorder, describe derives file, label, key and departments from a client entry, and a row
// function looks up the field indexes once and returns a closure that formats the current row. 009
// and Типовая share their preparation; СправМедика has its own, because it also requires a file
// name in the settings and reads its client entries the other way round. In all three a special or
// discount price, when present, takes the place of PRICE.
std::string DOExportSM(ExportEnv& env);
std::string DOExportStandart(ExportEnv& env);
std::string DOExportS009(ExportEnv& env);

namespace {

// S009's own key: the discount name every record carries.
struct S009Settings {
  // S009Rows writes it as "skd" in each record.
  std::string DiscName;  // СКИДКА
};

void ReadS009Settings(const TargetKeys& keys, TargetSettings& target) {
  // With the key unset the name is empty, and the records still carry "##skd=" with nothing after
  // it.
  target.own.Get<S009Settings>().DiscName = keys.String("СКИДКА", "");
}

const TargetRecord kSM{
    {.rank = 10, .code = "SM", .name = "СправМедика",
     .description = "Остатки и предзаказ, файл на каждую запись списка", .output_format = "CSV |",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 80, .price_rules = true},
    DOExportSM};

const TargetRecord kStandart{
    {.rank = 30, .code = "Standart", .name = "Типовая",
     .description = "Остатки и предзаказ, файл на каждую запись списка в архиве", .output_format = "ZIP of CSV",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::B, .menu_place = 10, .price_rules = true},
    DOExportStandart};

const TargetRecord kS009{
    {.rank = 31, .code = "S009", .name = "009",
     .description = "Остатки и предзаказ записями имя=значение, файл на каждую запись списка",
     .output_format = "text name=value",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 210, .price_rules = true,
     .read_own = ReadS009Settings},
    DOExportS009};

const char* const kSqlSM = QueryText("SM", "qrSM");

const char* const kSqlS009 = QueryText("S009", "qrS009");

const char* const kSqlStandart = QueryText("Standart", "qrStandart");

// 009 and Типовая: path check, connection, price rules, special price and
// preorder, then one file per "name=departments" entry.
std::function<void(ExportRun&, TQuery&)> PrepareClientQuery(int t) {
  // The target is captured by value, since the returned function is kept in a static table after
  // this call has ended.
  return [t](ExportRun& run, TQuery& q) {
    const TParam& p = run.params();
    run.CheckOutPath();
    run.OpenDatabase();
    // The conditions are checked before ApplyExpiryPrices works them into the query.
    CheckExpiryConditions(p);
    ApplyExpiryPrices(q, p, t);
    q.ParamByName("PROP_ID").SetInt(p.PricePropId);
    SetClientPreorder(q, p, t);
  };
}

// ---------------------------------------------------------------- СправМедика

constexpr TextFields kSMFields('|');

// The work is split in two: field indexes and constant text are settled here once, and the
// returned closure does only what depends on the row.
RowFormatter SMRows(const TParam& p, const Rows& q, const ExportEntry& entry) {
  const int name = FieldOf(q, "MED_NAME"), vendor = FieldOf(q, "VENDOR_NAME"), country = FieldOf(q, "COUNTRY_NAME"),
            special = FieldOf(q, "PPRICE"), price = FieldOf(q, "PRICE"), qtty = FieldOf(q, "QTTY"),
            valid = FieldOf(q, "VALID_DATE"), ean = FieldOf(q, "EAN");
  // The factor for the quantity, copied so that the closure does not need the settings.
  const int64_t k_qnt = p.K_QNT;
  // The label (from the settings, or the node's name) is a value too.
  const std::string start = "остатки|" + kSMFields.Text(entry.label) + "|";
  // The closure holds the rows by reference and reads whichever row is current, so it is valid
  // only while q lives. Everything else is a local of this function and has to be copied.
  return [&q, start, k_qnt, name, vendor, country, special, price, qtty, valid, ean] {
    // Only a null special price falls back to PRICE; a special price of 0 counts as given and is
    // written.
    const int cena = q.Field(special).IsNull() ? price : special;
    auto cell = [&q](int i, Cell form) { return CellText(q, i, form, kSMFields); };
    // The quantity is rounded before it is multiplied: 2.5 packs with a factor of 10 give 2 * 10 =
    // 20, not 25, as a half goes to the even number. The two bars in a row after the date leave
    // the HREF column empty, which keeps EAN in tenth place.
    return start + cell(name, Cell::kText) + "|" + cell(vendor, Cell::kText) + "|" + cell(country, Cell::kText) + "|" +
           cell(cena, Cell::kMoneyPoint) + "|" + std::to_string(RoundHalfEven(q.Field(qtty).AsDouble()) * k_qnt) + "|" +
           cell(valid, Cell::kText) + "||" + cell(ean, Cell::kText);
  };
}

const TextTarget& SMTarget() {
  static const TextTarget target{
      .t = kSM,
      .query_name = "qrSM",
      .sql = kSqlSM,
      .per_department = true,
      .prepare =
          [](ExportRun& run, TQuery& q) {
            const TParam& p = run.params();
            run.CheckOutPath();
            if (p.Targets[kSM].OutFileName.empty()) throw Error("Не задан файл выгрузки для ИС " + run.name());
            // Called for its check alone. The result is dropped, and describe reads the setting
            // itself.
            CheckedOutFileName(run);
            run.CheckClients();
            run.OpenDatabase();
            SetClientPreorder(q, p, kSM);
            ApplyExpiryPrices(q, p, kSM);
            // Unlike the other two targets, this one fills the preorder and price macros first and
            // binds the property last.
            q.ParamByName("prop_id").SetInt(p.PricePropId);
            // The preorder part's stock join is left without a department,
            // as the service has always received it: every price-list good
            // is offered, also one the pharmacy has in stock.
            q.ParamByName("dep_id").SetNull();
          },
      .files = {
          .departments = [](TQuery& q,
                            const ExportEntry& e) { q.MacroByName("SDEPS").SetValue("ST.DEP_ID in (" + e.deps + ")"); },
          .on_empty =
              [](ExportRun& run, const ExportEntry& e) {
                // A pharmacy without rows leaves a warning on the run instead of raising an error.
                run.AddWarning("Нет данных для выгрузки для " + e.label + " для ИС " + run.name());
              },
          .head = [](const ExportEntry&, const Rows&) -> std::vector<std::string> {
            // Ten names for the ten values that SMRows joins; the two have to be changed together.
            return {"TYP|APTEKA|PREPARAT|PROIZV|STRANA|CENA|OST|SROK|HREF|EAN"};
          },
          .rows = SMRows,
          .count_log = [](const ExportEntry& e,
                          int64_t rows) { return e.label + " выгружено записей :  " + std::to_string(rows); },
          .on_row_error =
              [](ExportRun& run, const ExportEntry& e, const std::string& message) {
                run.AddWarning(e.label + e.name + " : Ошибка  : " + message);
              },
      },
     .clients = {.describe =
                      [](ExportRun& run, ExportEntry& e) {
                        // name = departments, value = the pharmacy's label
                        // (its node when not given).
                        e.deps = CheckedEntryDepartments(kSM, e.name);
                        // The sides of the entry are swapped compared with 009 and Типовая:
                        // departments stand to the left of "=", the label to the right.
                        e.label = e.value;
                        if (e.label.empty()) {
                          // Takes the first department of the list: "12,15" is cut at the comma
                          // and gives 12, while a list without a comma is used whole. If that is
                          // no number, 0 is looked up.
                          auto first = TryStrToInt(Trim(e.deps.substr(0, e.deps.find(','))));
                          // This lookup needs the connection that prepare opens, so entries cannot
                          // be described before it.
                          e.label = GetDepartmentNode(run.db(), first.value_or(0));
                        }
                        e.file = run.params().Targets[kSM].OutFileName;
                        // All clients share one file name from the settings, so with several of
                        // them the label goes in front: "Apt1" and "price.txt" give
                        // "Apt1_price.txt". The extension argument is empty because the name
                        // already has one. A single client keeps the plain name.
                        if (run.clients().size() > 1) e.file = EntryFileName(kSM, e.label + "_" + e.file, "");
                      }},
  };
  return target;
}

// ------------------------------------------------------------------------ 009

// One record: the stock and catalogue values that are present, quantity
// and retail price, then the discount name, the sale price and the
// discount share, all joined with "##"; a "#" inside a value would end it.
constexpr TextFields kS009Fields('#');

// Each string in kNamed serves twice, as the field name in the query and as the key in the record,
// so renaming one changes the file format too.
RowFormatter S009Rows(const TParam& p, const Rows& q, const ExportEntry&) {
  static const char* const kNamed[] = {"cd", "n", "i", "shk", "gd", "dp", "gtin", "kl"};
  std::vector<std::pair<std::string, int>> named;
  for (const char* field : kNamed) named.emplace_back(field, FieldOf(q, field));
  const int qtty = FieldOf(q, "QTTY"), rprice = FieldOf(q, "RPRICE"), dprice = FieldOf(q, "DPRICE"),
            price = FieldOf(q, "PRICE"), code = FieldOf(q, "cd"), product = FieldOf(q, "n");
  // The discount name is the same for all records, so this piece is built once, with its leading
  // "##" included.
  const std::string discount = "##skd=" + kS009Fields.Text(p.Targets[kS009].own.Get<S009Settings>().DiscName);
  return [&q, named, qtty, rprice, dprice, price, code, product, discount] {
    std::string line;
    for (const auto& [field, i] : named) {
      std::string text = CellText(q, i, Cell::kText, kS009Fields);
      // An empty value drops its key as well. Each pair brings its own trailing "##", which is
      // always followed by "k=", so no separator is left hanging: "cd=7##n=X##k=" and so on.
      if (!text.empty()) line += field + "=" + text + "##";
    }
    line += "k=" + CellText(q, qtty, Cell::kPoint, kS009Fields) +
            "##c=" + CellText(q, rprice, Cell::kPoint, kS009Fields) + discount;
    // The discount price wins unless it is null. The chosen field supplies both the "cs" value and
    // the share below.
    const int sale = q.Field(dprice).IsNull() ? price : dprice;
    const double retail = q.Field(rprice).AsDouble();
    double share = 0;
    // Tested first because the share is a division by the retail price.
    if (retail == 0) {
      // One lot without a retail price must not cost the other clients
      // their files: its record goes out without a discount share.
      TLogger::LogStrTime("   Нулевая розничная цена у товара " + q.Field(code).AsText() + " \"" +
                          q.Field(product).AsText() + "\" : доля скидки записана как sk=0.00");
    } else {
      // The share is the part of the retail price taken off, kept to four places: retail 200 and
      // sale 170 give 1 - 0.85 = 0.15, written as sk=0.15. A sale price above retail makes it
      // negative.
      share = static_cast<double>(RoundHalfEven((1 - q.Field(sale).AsDouble() / retail) * 10000)) / 10000;
    }
    // The share is printed with two places, and a decimal comma from the formatting is turned into
    // a point.
    return line + "##cs=" + CellText(q, sale, Cell::kMoneyPoint, kS009Fields) +
           "##sk=" + ReplaceAll(FormatFloat("#0.00", share), ",", ".");
  };
}

const TextTarget& S009Target() {
  static const TextTarget target{
      .t = kS009,
      .query_name = "qrS009",
      .sql = kSqlS009,
      .form_macros = {{"SDEPS", "-1"}},
      .prepare = PrepareClientQuery(kS009),
      .files =
          {
              .encoding = TextEncoding::kUtf8Bom,
              .departments = BareDepartments,
              .opening_log = DepartmentsLogLine,
              .on_empty = LogNoData(" Нет данных для выгрузки  "),
              .head = [](const ExportEntry& e, const Rows&) -> std::vector<std::string> {
                // Taken once for both stamps, so that date and time belong to the same moment even
                // around midnight.
                DateTime now = DateTime::Now();
                return {"Версия=2.0", "КодКлиента=" + e.label, "КлючКлиента=" + e.key,
                        "ДатаФормирования=" + FormatDateTime("dd.mm.yy", now),
                        "ВремяФормирования=" + FormatDateTime("hh.nn.ss", now)};
              },
              .rows = S009Rows,
              .count_log = RecordCountLine,
          },
     .clients = {.describe =
                      [](ExportRun&, ExportEntry& e) {
                        // name = client code + "#" + client key
                        if (e.name.find('#') == std::string::npos) throw Error("Не задан ключ клиента");
                        // An entry "100#abc=3,5" gives the code "100", the key "abc" and
                        // departments "3,5". Only the code goes into the file name. The test above
                        // wants a "#" because the head has a line for the key.
                        auto [code, key] = SplitHashWords(e.name);
                        e.label = code;
                        e.key = key;
                        e.file = EntryFileName(kS009, code, ".TXT");
                        e.deps = CheckedEntryDepartments(kS009, e.value);
                      }},
  };
  return target;
}

// -------------------------------------------------------------------- Типовая

// The header names the query's fields but the last three, then QTTY and
// PRICE; a line holds those fields, the quantity and the price override.
std::vector<std::string> StandartHeader(const ExportEntry&, const Rows& q) {
  // With a query of eight fields this names fields 0 to 4 and then adds the two fixed titles,
  // seven columns in all.
  std::string line;
  for (int i = 0; i + 3 < q.FieldCount(); ++i) line += (i ? ";" : "") + q.FieldName(i);
  return {line + ";QTTY;PRICE"};
}

constexpr TextFields kStandartFields(';');

// The plain fields are taken by position, the quantity and prices by name. QTTY, PPRICE and PRICE
// must therefore stay the last three fields of the query; a field added behind them would push one
// of them in among the plain ones.
RowFormatter StandartRows(const TParam&, const Rows& q, const ExportEntry&) {
  // The same 3 as in StandartHeader; if they differ, titles and values no longer line up.
  const int plain = q.FieldCount() - 3, qtty = FieldOf(q, "QTTY"), special = FieldOf(q, "PPRICE"),
            price = FieldOf(q, "PRICE");
  return [&q, plain, qtty, special, price] {
    std::string line;
    for (int i = 0; i < plain; ++i) line += (i ? ";" : "") + CellText(q, i, Cell::kText, kStandartFields);
    // One PRICE column is written, holding PPRICE where it is not null and PRICE otherwise.
    const int chosen = q.Field(special).IsNull() ? price : special;
    return line + ";" + CellText(q, qtty, Cell::kPoint, kStandartFields) + ";" +
           CellText(q, chosen, Cell::kPoint, kStandartFields);
  };
}

const TextTarget& StandartTarget() {
  static const TextTarget target{
      .t = kStandart,
      .query_name = "qrStandart",
      .sql = kSqlStandart,
      .prepare = PrepareClientQuery(kStandart),
      .files =
          {
              .departments = BareDepartments,
              .opening_log = DepartmentsLogLine,
              .on_empty = LogNoData(" Нет данных для выгрузки  "),
              .head = StandartHeader,
              .rows = StandartRows,
              .pack = true,
              .count_log = RecordCountLine,
          },
     .clients = {.describe =
                      [](ExportRun&, ExportEntry& e) {
                        // The entry's whole name is the file stem here; there is no key or label
                        // to split off.
                        e.file = EntryFileName(kStandart, e.name, ".csv");
                        e.deps = CheckedEntryDepartments(kStandart, e.value);
                      }},
  };
  return target;
}

}  // namespace

std::string DOExportSM(ExportEnv& env) { return RunTextTarget(env, SMTarget()); }
std::string DOExportS009(ExportEnv& env) { return RunTextTarget(env, S009Target()); }
std::string DOExportStandart(ExportEnv& env) { return RunTextTarget(env, StandartTarget()); }

// Each record has to be passed on here, as its definition alone does not declare it.
void DeclarePreorderTextsTargets() {
  DeclareTarget(kSM);
  DeclareTarget(kStandart);
  DeclareTarget(kS009);
}

}  // namespace qen
