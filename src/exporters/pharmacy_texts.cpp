// Per-pharmacy text files: Справка PRA (sectioned, tab-separated),
// Ваше лекарство (semicolons, no header), РосФарм (numbers with their
// fields' own decimals) and ПрайсВА (zipped, fixed Russian header), one file
// per client entry "stem=departments".
#include "core/error.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/entry_files.h"
#include "export/query_prep.h"
#include "exporters/registry.h"

namespace qen {

// Each of the four stock exports is a TextTarget, a table of settings and callbacks that
// RunTextTarget carries out for its DOExport function. The prepare callback checks the settings,
// opens the database and fills the query's macros and parameters. The describe callback turns one
// client entry into a file name and a department list, which it leaves in the ExportEntry. The
// callbacks under files read that same entry to bind the departments and to word the head and the
// messages, so what describe stores there decides what they can use. The row layouts fix the order
// and form of the values in a line.
std::string DOExportRosPharm(ExportEnv& env);
std::string DOExportPRA(ExportEnv& env);
std::string DOExportPriceVA(ExportEnv& env);
std::string DOExportVLEK(ExportEnv& env);

namespace {

// PriceVA's own keys: the special price property and the group code.
struct PriceVaSettings {
  // Reaches the query as the parameter PROPGRP; SpcPrice below goes to PROPPRICE.
  int32_t GRP = 0;       // КОД_GRP
  int32_t SpcPrice = 0;  // СПЕЦЦЕНА
};

// The fallback for both keys is 0, and PriceVATarget binds the values without testing them, so the
// query receives 0 for a key that is not set.
void ReadPriceVaSettings(const TargetKeys& keys, TargetSettings& target) {
  PriceVaSettings& own = target.own.Get<PriceVaSettings>();
  own.GRP = static_cast<int32_t>(keys.Integer("КОД_GRP", 0));
  own.SpcPrice = static_cast<int32_t>(keys.Integer("СПЕЦЦЕНА", 0));
}

const TargetRecord kRosPharm{
    {.rank = 21, .code = "RosPharm", .name = "РосФарм",
     .description = "Остатки, файл на каждую запись списка", .output_format = "CSV ;",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 130, .price_rules = true},
    DOExportRosPharm};

const TargetRecord kPRA{
    {.rank = 39, .code = "PRA", .name = "Справка PRA",
     .description = "Секционный текст, файл на каждую запись списка", .output_format = "SST tab",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 280, .price_rules = true},
    DOExportPRA};

const TargetRecord kPriceVA{
    {.rank = 42, .code = "PriceVA", .name = "ПрайсВА",
     .description = "Остатки, файл на каждую запись списка в архиве", .output_format = "ZIP of CSV ;",
     .clients = ClientListKind::Lines, .clients_name = "PRICEVA_Clients", .menu_block = MenuBlock::A, .menu_place = 290,
     .price_rules = true, .read_own = ReadPriceVaSettings},
    DOExportPriceVA};

const TargetRecord kVLek{
    {.rank = 43, .code = "VLek", .name = "Ваше лекарство",
     .description = "Остатки, файл на каждую запись списка", .output_format = "CSV ;",
     .clients = ClientListKind::Lines, .clients_name = "VLEK_Clients", .menu_block = MenuBlock::A, .menu_place = 300,
     .price_rules = true},
    DOExportVLEK};

const char* const kSqlPra = QueryText("PRA", "qrPra");

const char* const kSqlVLek = QueryText("VLek", "qrVLek");

const char* const kSqlRosPharm = QueryText("RosPharm", "qrRosPharm");

const char* const kSqlPriceVA = QueryText("PriceVA", "qrPriceVA");

// The list order is the field order in the line. The [PRICE] section carries no column names, so a
// column inserted or moved here shifts the later fields without any sign of it in the file.
const RowLayout kPraRow = {
    .columns = {{"MED_ID"},
                {"MED_NAME"},
                {"VENDOR_NAME"},
                {"RPRICE", Cell::kMoney},
                {"QTTY"},
                {"DIVISOR"},
                {"VALID_DATE"},
                {"IID"},
                {"TRANSIT"},
                {"IVBARCODE"},
                {"BPRICE", Cell::kMoney}},
    .sep = "\t",
};

// VLekTarget has no head callback, so position alone tells the reader which value is which.
const RowLayout kVLekRow = {
    .columns = {{"MED_NAME"}, {"QTTY", Cell::kPoint}, {"RPRICE", Cell::kPoint}, {"VENDOR_NAME"}, {"COUNTRY_NAME"}},
    .sep = ";",
};

// The special price (PPRICE) is not a column of its own: it overrides PRICE.
const RowLayout kRosPharmRow = {
    .columns = {{"CODE"},
                {"NAME"},
                {"VENDOR_NAME"},
                {"COUNTRY_NAME"},
                {"QTTY", Cell::kScalePoint},
                {"PRICE", Cell::kScalePoint, "PPRICE"}},
    .sep = ";",
};

// The ten columns match, by position, the ten titles typed out in PriceVATarget. A change to one
// list needs the same change in the other.
const RowLayout kPriceVARow = {
    .columns = {{"MED_ID"},
                {"MED_NAME"},
                {"RPRICE", Cell::kPoint},
                {"QTTY", Cell::kPoint},
                {"VENDOR_NAME"},
                {"COUNTRY_NAME"},
                {"SPCPRICE", Cell::kPoint},
                {"IVBARCODE"},
                {"RECEPTREQ"},
                {"CODEGRP"}},
    .sep = ";",
    .after_each = true,
};

// Path check (and the client check where the target makes one), the
// connection, the price rules and the property exclusion.
void PrepareStock(ExportRun& run, TQuery& q, bool check_clients, const char* alias = "mp1") {
  // The checks of the settings stand before the connection, so a wrong path or client list is
  // found before the database is needed.
  run.CheckOutPath();
  if (check_clients) run.CheckClients();
  run.OpenDatabase();
  ApplyExpiryPrices(q, run.params(), run.t());
  // The alias is used for the exclusion only. RosPharm passes "mp2" and is also the one target
  // here that adds an inclusion with SetIncludeProps; the others keep "mp1" or the function's own
  // default.
  SetExcludeProps(q, run.params(), alias);
}

// An entry "stem=departments" writes stem + ext.
std::function<void(ExportRun&, ExportEntry&)> StemEntry(int t, const char* ext) {
  // Both values are captured by copy because the returned function outlives this call inside a
  // static table. Of ext only the pointer is copied, so the argument has to be a string literal or
  // something that lives as long.
  return [t, ext](ExportRun&, ExportEntry& e) {
    e.file = EntryFileName(t, e.name, ext);
    e.deps = CheckedEntryDepartments(t, e.value);
  };
}

const TextTarget& PraTarget() {
  // Built once, on the first call, and then shared by all later runs. The callbacks must therefore
  // take settings and connection from the run they are given and keep nothing of it in the table.
  static const TextTarget target{
      .t = kPRA,
      .query_name = "qrPra",
      .sql = kSqlPra,
      .prepare =
          [](ExportRun& run, TQuery& q) {
            // PrepareStock is not used here: this target fills the price rules before the
            // connection is opened and makes no client check.
            run.CheckOutPath();
            ApplyExpiryPrices(q, run.params(), kPRA);
            run.OpenDatabase();
            SetExcludeProps(q, run.params());
          },
      .files = {
          .departments = BareDepartments,
          .opening_log = DepartmentsLogLine,
          .on_empty = LogNoData("Нет данных для выгрузки  "),
          .head = [](const ExportEntry& e, const Rows&) -> std::vector<std::string> {
            // Without a password the section stays empty, with no blank line between [PASSWORD]
            // and [PRICE].
            if (e.key.empty()) return {"[PASSWORD]", "[PRICE]"};
            return {"[PASSWORD]", e.key, "[PRICE]"};
          },
          .rows = RowsOf(kPraRow),
          .tail = {"[FED]", "[MUN]", "[REG]", "[END]"},
          .count_log = [](const ExportEntry&, int64_t rows) { return " Выгружено записей :  " + std::to_string(rows); },
          .count_before_delivery = true,
      },
     .clients = {.describe =
                      [](ExportRun&, ExportEntry& e) {
                        // name = file stem + "#" + the pharmacy's password
                        auto [stem, password] = SplitHashWords(e.name);
                        // For an entry "a1#xyz=3,5" the label becomes "a1", the key "xyz" and the
                        // department list "3,5". The key is read again by the head callback.
                        e.label = stem;
                        e.key = password;
                        // Named from the stem and not from e.name, which would put the password
                        // into the file name.
                        e.file = EntryFileName(kPRA, stem, ".pra");
                        e.deps = CheckedEntryDepartments(kPRA, e.value);
                      },
                  .errors = UnitErrors::kKeepLast,
                  .error_text = [](const ExportEntry&, const std::string& message) { return message; }},
  };
  return target;
}

const TextTarget& VLekTarget() {
  static const TextTarget target{
      .t = kVLek,
      .query_name = "qrVLek",
      .sql = kSqlVLek,
      .prepare = [](ExportRun& run, TQuery& q) { PrepareStock(run, q, true); },
      .files =
          {
              .departments = BareDepartments,
              .opening_log = DepartmentsLogLine,
              .on_empty = LogNoData(" Нет данных для выгрузки  "),
              .rows = RowsOf(kVLekRow),
              .count_log = RecordCountLine,
          },
     .clients = {.describe = StemEntry(kVLek, ".csv")},
  };
  return target;
}

const TextTarget& RosPharmTarget() {
  static const TextTarget target{
      .t = kRosPharm,
      .query_name = "qrRosPharm",
      .sql = kSqlRosPharm,
      .prepare =
          [](ExportRun& run, TQuery& q) {
            const TParam& p = run.params();
            PrepareStock(run, q, true, "mp2");
            // The property id comes from the common settings, not from this target's own; PriceVA
            // by contrast binds ids from its own keys.
            q.ParamByName("PROP_ID").SetInt(p.PricePropId);
            SetIncludeProps(q, p, kRosPharm);
          },
      .files = {
          .departments =
              [](TQuery& q, const ExportEntry& e) {
                // The macro takes a whole condition here, not the bare list: departments "3,5"
                // give " and st.dep_id in ( 3,5 ) ". The query text must leave room for the
                // leading "and".
                q.MacroByName("SDEPS").SetValue(" and st.dep_id in ( " + e.deps + " ) ");
              },
          .on_empty = FailNoData(),
          .head = [](const ExportEntry&, const Rows& q) -> std::vector<std::string> {
            // The heading is made from the layout that also writes the rows, so a column added to
            // kRosPharmRow shows up in both.
            return {BoundRow(q, kRosPharmRow).Header()};
          },
          .rows = RowsOf(kRosPharmRow),
          .count_log =
              [](const ExportEntry& e, int64_t rows) {
                return "Аптека " + e.label + ". Выгружено записей : " + std::to_string(rows);
              },
      },
     .clients = {.describe = StemEntry(kRosPharm, ".csv"),
                  .errors = UnitErrors::kCollect,
                  .error_text =
                      [](const ExportEntry& e, const std::string& message) {
                        // The text ends with its own line break, which keeps the messages of
                        // several pharmacies apart when they are joined.
                        return " Аптека " + e.label + " данные не выгружены. Ошибка : " + message + "\n\r";
                      }},
  };
  return target;
}

const TextTarget& PriceVATarget() {
  static const TextTarget target{
      .t = kPriceVA,
      .query_name = "qrPriceVA",
      .sql = kSqlPriceVA,
      .prepare =
          [](ExportRun& run, TQuery& q) {
            // Read in every run and not captured when the table is built, since the static table
            // would otherwise keep the values of the first run.
            const PriceVaSettings& own = run.params().Targets[kPriceVA].own.Get<PriceVaSettings>();
            PrepareStock(run, q, false);
            q.ParamByName("PROPPRICE").SetInt(own.SpcPrice);
            q.ParamByName("PROPGRP").SetInt(own.GRP);
          },
      .files = {
          .departments = BareDepartments,
          .opening_log = [](const ExportEntry& e) { return "Аптека : " + e.name; },
          .on_empty = FailNoData(),
          .head = [](const ExportEntry&, const Rows&) -> std::vector<std::string> {
            // The two literals join into one line of ten titles. The blank before "Штрих-код" is
            // part of the title as written to the file.
            return {
                "Код;Наименование;Цена;Остаток;Производитель;Страна производства;Цена для ЦВА; Штрих-код "
                "товара;Рецепт;Код для отчетов"};
          },
          .rows = RowsOf(kPriceVARow),
          .pack = true,
          .count_log = RecordCountLine,
          .count_before_delivery = true,
      },
      // name = the pharmacy's name, also the file stem
     .clients = {.describe = StemEntry(kPriceVA, ".csv"),
                  .errors = UnitErrors::kKeepLast,
                  .error_text = [](const ExportEntry& e,
                                   const std::string& message) { return "Аптека " + e.name + message; }},
  };
  return target;
}

}  // namespace

// In these four functions the table passed must carry, in its .t, the record that points back to
// the same function; settings are looked up by that record.
std::string DOExportPRA(ExportEnv& env) { return RunTextTarget(env, PraTarget()); }
std::string DOExportVLEK(ExportEnv& env) { return RunTextTarget(env, VLekTarget()); }
std::string DOExportRosPharm(ExportEnv& env) { return RunTextTarget(env, RosPharmTarget()); }
std::string DOExportPriceVA(ExportEnv& env) { return RunTextTarget(env, PriceVATarget()); }

// Defining a record does not announce it. A target added to this group needs its own call here as
// well.
void DeclarePharmacyTextsTargets() {
  DeclareTarget(kRosPharm);
  DeclareTarget(kPRA);
  DeclareTarget(kPriceVA);
  DeclareTarget(kVLek);
}

}  // namespace qen
