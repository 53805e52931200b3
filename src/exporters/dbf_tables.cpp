// dBASE tables: ПоАптекам gets a pharmacy table and a stock table packed
// together, ФармИндекс one table of codes, prices and quantities including
// preorder goods, ТСС003 one packed table per client entry.
#include <functional>
#include <map>

#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/strings.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/export_units.h"
#include "export/fields.h"
#include "export/organisation.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/dbf.h"
#include "formats/dbf_fill.h"
#include "formats/zip.h"

namespace qen {

// Each export body runs inside RunSkeleton, which hands it the ExportRun used for its checks, the
// database, temporary paths and delivery. ПоАптекам and ФармИндекс describe their output as a list
// of cells, closures that read the query's current row, and WriteTable calls them for every row;
// ТСС003 gives ExportUnits its query and a writer function instead. In ПоАптекам the pharmacy
// table has to come first, because writing it also yields the node-to-code map that fills the
// PHARMA field of the stock rows. Nothing is kept between runs but constants: target records,
// table layouts and SQL texts.
std::string DOExportPharmIndex(ExportEnv& env);
std::string DOExportPoAPtekam(ExportEnv& env);
std::string DOExportTSS003(ExportEnv& env);

namespace {

const TargetRecord kPharmIndex{
    {.rank = 20, .code = "PharmIndex", .name = "ФармИндекс",
     .description = "Коды, цены и количества с предзаказом одной таблицей", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 120, .price_rules = true},
    DOExportPharmIndex};

// The client list is taken as whole lines because each entry holds data on both sides of its "=",
// which EnabledPharmacies splits. ФармИндекс uses keys, as its entries serve only as departments.
const TargetRecord kPoAptekam{
    {.rank = 25, .code = "PoAptekam", .name = "ПоАптекам",
     .description = "Таблица аптек и таблица остатков в одном архиве", .output_format = "ZIP of DBF",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 170, .price_rules = true},
    DOExportPoAPtekam};

const TargetRecord kTss003{
    {.rank = 33, .code = "TSS003", .name = "ТСС003",
     .description = "Остатки, таблица на каждую запись списка в архиве", .output_format = "ZIP of DBF",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 220, .price_rules = true},
    DOExportTSS003};

// ---- the tables -----------------------------------------------------------

struct TableDef {
  // Passed to TDbfTable as its first argument; it is not the file name, which comes separately as
  // the path.
  const char* component;
  std::vector<TDbfField> fields;
};

// CODE, TIME, PHONE and ZAV are filled from the client entry, the other fields from the node
// query. WritePharmacyTable sets them by these names, so a rename has to be made in both places.
// dBASE allows ten characters in a field name, and DTLASTCHEK uses all of them.
const TableDef kPharmaTable = {"ExpPAPharma",
                               {{"CODE", 'C', 10},
                                {"NAME", 'C', 50},
                                {"ADRESS", 'C', 70},
                                {"TIME", 'C', 100},
                                {"PHONE", 'C', 50},
                                {"ZAV", 'C', 50},
                                {"DTLASTCHEK", 'C', 30}}};

// A numeric width counts the decimal point too: PRICE, 10 wide with 2 decimals, holds at most
// 9999999.99. PRICEPROMO and PROMO belong to the layout but get no cell in DOExportPoAPtekam, so
// no value is set for them.
const TableDef kAptDataTable = {"ExpPAAPTData",
                                {{"PHARMA", 'C', 5},
                                 {"CODE", 'N', 10},
                                 {"NAME", 'C', 120},
                                 {"MAKER", 'C', 70},
                                 {"PRICE", 'N', 10, 2},
                                 {"KOLVO", 'N', 6},
                                 {"CODEBAR", 'C', 50},
                                 {"CODESIA", 'C', 20},
                                 {"CODEPROTEK", 'C', 20},
                                 {"CODEKATREN", 'C', 20},
                                 {"PRICEPROMO", 'N', 10, 2},
                                 {"PROMO", 'C', 40}}};

// ORG_ID has no cell in DOExportPharmIndex and is never set there, while DEPT_NUM, DFTYPE_ID and
// PRCTYPE_ID are a constant 0.
const TableDef kPharmIndexTable = {"ExpPharmIndex",
                                   {{"DRUG_ID", 'N', 6},
                                    {"ORG_ID", 'N', 6},
                                    {"PRICE", 'N', 13, 2},
                                    {"DEPT_NUM", 'N', 8, 4},
                                    {"QTTY", 'N', 11, 2},
                                    {"DFTYPE_ID", 'N', 2},
                                    {"PRCTYPE_ID", 'N', 2}}};

const TableDef kTss003Table = {"ExpTSS003",
                               {{"NAME", 'C', 60}, {"CENA", 'N', 10, 2}, {"KOLVO", 'N', 10}, {"DATEGDN", 'D', 8}}};

// A table field and how its value comes from the current row of a query.
struct Cell {
  // Name of the field in the table, which need not be a column of the query. WriteTable calls the
  // function once per record after the query has moved, so a cell that depends on the row must
  // read it when called, not when built.
  std::string field;
  std::function<Value()> value;
};

// For a column with the same name in the query and the table. The closure holds its own copy of
// the binding, so it can outlive this function, but the query must stay alive and open while it is
// used.
Cell CopyField(const Rows& q, const std::string& name) {
  BoundFields source(q, {{name}});
  return {name, [source] { return source.value(0); }};
}

Cell FixedValue(const std::string& field, Value v) {
  return {field, [v] { return v; }};
}

// The special price (a product property) wins over the price wherever the
// product has one.
Cell PriceOrSpecial(const Rows& q, const std::string& field) {
  // Only null counts as having no special price. With PRICE 12.50, a null PPRICE gives 12.50, but
  // a PPRICE of 0 gives 0.
  BoundFields prices(q, {{"PPRICE"}, {"PRICE"}});
  return {field, [prices] { return prices.value(0).IsNull() ? prices.value(1) : prices.value(0); }};
}

// Creates the table at path (a file of that name is replaced) and appends a
// record per row of the open query from its current row on. The table is
// closed on every path.
uint32_t WriteTable(Rows& q, const TableDef& def, const std::string& path, const std::vector<Cell>& cells) {
  TDbfTable table(def.component, def.fields, true);
  std::vector<size_t> target;
  // Names are resolved to indexes before the file is created, so a misspelled cell stops the
  // export without touching an existing file, and the row loop needs no lookups. Table fields
  // without a cell are accepted and simply not set.
  for (const auto& c : cells) {
    const int i = table.FieldIndex(c.field);
    if (i < 0) throw Error(table.name() + ": Field '" + c.field + "' not found");
    target.push_back(static_cast<size_t>(i));
  }
  table.CreateTable(path);
  for (; !q.Eof(); q.Next()) {
    table.Append();
    for (size_t i = 0; i < cells.size(); ++i) table.SetField(target[i], cells[i].value());
    table.Post();
  }
  table.Close();
  return table.RecordCount();
}

// ---- ПоАптекам --------------------------------------------------------------

const char* const kSqlPoAptekam = QueryText("PoAptekam", "qrPoAptekam");

const char* const kSqlNodeList = QueryText("PoAptekam", "qrNodeList");

// Tag 1: written by the export itself; tag 0: copied into the stock table
// field of the same name.
const FieldList kPoAptekamFields = {
    {"PHARMA", "PHARMA", true, 0, "", 1},
    {"CODE", "CODE", true, 0, "", 0},
    {"NAME", "NAME", true, 120, "", 0},
    {"MAKER", "MAKER", true, 60, "", 0},
    {"CODEBAR", "CODEBAR", true, 13, "", 0},
    {"CODESIA", "CODESIA", true, 0, "", 0},
    {"CODEPROTEK", "CODEPROTEK", true, 0, "", 0},
    {"CODEKATREN", "CODEKATREN", true, 0, "", 0},
    {"KOLVO", "KOLVO", true, 0, "", 0},
    {"PPRICE", "PPRICE", true, 2, "", 1},
    {"PRICE", "PRICE", true, 2, "", 1},
};

// "#"-separated words; a run of "#" is one separator, so a word is never
// empty and a missing one moves the later words forward.
std::vector<std::string> HashWords(const std::string& text) {
  // "a##b" gives {"a", "b"}, and so does "#a#b#". Text that is empty or only "#" gives no words.
  // When no further "#" is found pos becomes npos, which ends the loop after the last word.
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = text.find_first_not_of('#', pos);
    if (start == std::string::npos) break;
    pos = text.find('#', start);
    words.push_back(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
  }
  return words;
}

// Counts from 1, so n must not be 0. A word past the end reads as empty text, which lets an entry
// leave out its trailing parts.
std::string Word(const std::vector<std::string>& words, size_t n) { return n <= words.size() ? words[n - 1] : ""; }

// A client entry "node#departments=hours#phone#manager#code"; an entry whose
// name begins with "/" is switched off.
struct Pharmacy {
  std::string node, departments, hours, phone, manager, code;
};

// "12#3,4=9-18#phone#manager#A1" becomes node 12, departments "3,4", hours "9-18" and code A1.
// Nothing is validated here: a node that is unknown or not a number is reported by
// WritePharmacyTable, and the department list is checked by the caller.
std::vector<Pharmacy> EnabledPharmacies(const StringList& clients) {
  std::vector<Pharmacy> out;
  for (const auto& line : clients) {
    const std::string name = ListName(line);
    if (!name.empty() && name[0] == '/') continue;
    const auto key = HashWords(name);
    const auto info = HashWords(ListValue(line));
    out.push_back({Word(key, 1), Word(key, 2), Word(info, 1), Word(info, 2), Word(info, 3), Word(info, 4)});
  }
  return out;
}

// Pharma.DBF: a row per pharmacy with its node's name, address and last
// closing date. Returns the pharmacy code of every node id.
std::map<std::string, std::string> WritePharmacyTable(ExportRun& run, const std::vector<Pharmacy>& pharmacies,
                                                      const std::string& departments, const std::string& path) {
  TQuery nodes(run.db(), "qrNodeList");
  nodes.SetSQL(kSqlNodeList);
  nodes.MacroByName("SDEPS").SetValue(departments);
  nodes.Open();
  struct Node {
    Value name, address, last_closed;
  };
  // All nodes are read into memory first, so the pharmacies can be written in the order of the
  // client list whatever order the query returns. If a node id came twice, emplace would keep the
  // first row.
  std::map<int64_t, Node> by_id;
  BoundFields f(nodes, {{"NODE_ID"}, {"NODE_NAME"}, {"FADDR"}, {"LASTDT"}});
  for (; !nodes.Eof(); nodes.Next()) by_id.emplace(f.value(0).AsInt(), Node{f.value(1), f.value(2), f.value(3)});
  nodes.Close();

  TDbfTable table(kPharmaTable.component, kPharmaTable.fields, true);
  table.CreateTable(path);
  std::map<std::string, std::string> codes;
  for (const auto& ph : pharmacies) {
    // The key is the node as written in the entry, and DOExportPoAPtekam looks it up by the text
    // of the PHARMA column, so both must be spelled alike. If two entries name one node, each gets
    // its own record here, but the stock rows carry the first entry's code.
    codes.emplace(ph.node, ph.code);
    table.Append();
    table.SetField("CODE", Value::Text(ph.code));
    table.SetField("TIME", Value::Text(ph.hours));
    table.SetField("PHONE", Value::Text(ph.phone));
    table.SetField("ZAV", Value::Text(ph.manager));
    // A node that isn't a number and one the query did not return end in the same error, which
    // stops the whole export.
    const auto id = TryStrToInt(ph.node);
    const auto node = id ? by_id.find(*id) : by_id.end();
    if (node == by_id.end()) throw Error("Узел не найден : " + ph.node);
    table.SetField("NAME", node->second.name);
    table.SetField("ADRESS", node->second.address);
    // The field is a character field, so the date is stored as text.
    table.SetField("DTLASTCHEK", Value::Text(node->second.last_closed.AsText()));
    table.Post();
  }
  TLogger::LogStrTime("Выгружено записей Аптек :  " + std::to_string(table.RecordCount()));
  table.Close();
  return codes;
}

// ---- ФармИндекс and ТСС003 -------------------------------------------------

const char* const kSqlPharmIndex = QueryText("PharmIndex", "qrPharmIndex");

const char* const kSqlTss003 = QueryText("TSS003", "qrTSS003");

// This table is neither created nor filled cell by cell here; FillDbfFromQuery gets the query, the
// layout and the path and does both. ExportUnits receives this function as its writer.
void WriteTss003Table(TQuery& q, const std::string& path) {
  TDbfTable table(kTss003Table.component, kTss003Table.fields, true);
  FillDbfFromQuery(q, table, path);
}

// The other two exports throw when their query returns no rows; here the empty rule is kLog, with
// its own no_data text.
constexpr UnitRules kTss003Units = {
    .layout = UnitLayout::kPerEntry,
    .entry_ext = ".dbf",
    .unit_log = "Выгрузка для : ",
    .shown = UnitShown::kFileName,
    .empty = EmptyResult::kLog,
    .no_data = "   Нет данных для выгрузки  ",
    .count_log = "  Выгружено записей :  ",
    .total_log = "  Всего  выгружено записей :  ",
    .pack = true,
    .check_entries_first = true,
};

}  // namespace

std::string DOExportPoAPtekam(ExportEnv& env) {
  return RunSkeleton(env, kPoAptekam, [](ExportRun& run) {
    const TParam& p = run.params();
    // Both tables are written here and the folder's files packed together.
    const std::string zip_dir = run.TmpFile("Zip/");
    if (!ForceFolderNoRaise(zip_dir)) throw Error("Не удалось создать папку " + zip_dir);
    // The folder is packed by mask at the end, so a file left from an earlier run would otherwise
    // end up in the archive.
    ClearFolder(zip_dir, false);
    run.CheckOutPath();
    run.CheckClients();
    run.OpenDatabase();
    const TOrganisation org = ReadOrganisation(run.db());
    // The name joins both ids in one number: PredId 12 and NodeId 345 give 120345.zip. The archive
    // is placed outside the Zip folder, so it is not among the files being packed.
    const std::string archive = run.TmpFile(std::to_string(org.PredId * 10000 + org.NodeId) + ".zip");

    TQuery q(run.db(), "qrPoAptekam");
    q.SetSQL(kSqlPoAptekam);
    ApplyExpiryPrices(q, p, kPoAptekam);
    q.ParamByName("PROP_ID").SetInt(p.PricePropId);
    SetExcludeProps(q, p);

    const std::vector<Pharmacy> pharmacies = EnabledPharmacies(run.clients());
    std::string departments;
    // Departments "3,4" of one entry and "7" of the next become "3,4,7". This one list limits both
    // the node query and the stock query.
    for (const auto& ph : pharmacies) departments = AddDelim(departments, ",") + ph.departments;
    if (departments.empty()) throw Error("Не заданы отделы выгрузки");
    // The list becomes part of the SQL text, so it is checked before either query receives it.
    CheckedEntryDepartments(kPoAptekam, departments);
    SetDepartmentClause(q, departments);
    const auto codes = WritePharmacyTable(run, pharmacies, departments, zip_dir + "Pharma.DBF");

    q.Open();
    // Thrown before packing, so an archive holding only the pharmacy table is never delivered.
    if (q.Eof()) throw Error("Нет данных для выгрузки  ");
    std::vector<Cell> cells;
    // PPRICE has no field in the stock table; copying it would make WriteTable fail with "not
    // found". Its tag of 1 keeps it out of this loop, and PriceOrSpecial merges it into PRICE.
    for (const auto& f : kPoAptekamFields)
      if (f.tag == 0) cells.push_back(CopyField(q, f.name));
    cells.push_back(PriceOrSpecial(q, "PRICE"));
    BoundFields node(q, {{"PHARMA"}});
    // The map is captured by reference and must live until WriteTable returns. A node without an
    // entry in it gets an empty PHARMA, and its row is still written.
    cells.push_back({"PHARMA", [node, &codes] {
                       const auto it = codes.find(node.value(0).AsText());
                       return Value::Text(it == codes.end() ? "" : it->second);
                     }});
    const uint32_t count = WriteTable(q, kAptDataTable, zip_dir + "AptData.DBF", cells);
    q.Close();

    TLogger::LogStrTime("Отделы : " + departments);
    TLogger::LogStrTime("Выгружено записей :  " + std::to_string(count));
    ZipFolder(archive, zip_dir, false, "*.*");
    run.Deliver(archive);
  });
}

std::string DOExportPharmIndex(ExportEnv& env) {
  return RunSkeleton(env, kPharmIndex, [](ExportRun& run) {
    const TParam& p = run.params();
    run.CheckOutPath();
    run.CheckClients();
    // The configured name is used for the delivered file, so it is checked before any database
    // work is done.
    const std::string& file_name = p.Targets[kPharmIndex].OutFileName;
    CheckFileNamePart("OUTFNAME", file_name);
    run.OpenDatabase();

    TQuery q(run.db(), "qrPharmIndex");
    q.SetFormMacro("PZAK", ",0");
    q.SetSQL(kSqlPharmIndex);
    ApplyPreorderMacros(q, p);
    ApplyExpiryPrices(q, p, kPharmIndex);
    q.ParamByName("PROP_ID").SetInt(p.PricePropId);
    SetExcludeProps(q, p);
    SetExcludePropsPreorder(q, p);
    q.MacroByName("SDEPS").SetValue(JoinDepartments(kPharmIndex, run.clients()));
    q.Open();
    if (q.Eof()) throw Error("Нет данных для выгрузки  ");

    BoundFields quantity(q, {{"QTTY"}});
    const int k_qnt = p.K_QNT;
    const std::vector<Cell> cells = {
        CopyField(q, "DRUG_ID"),
        PriceOrSpecial(q, "PRICE"),
        FixedValue("DEPT_NUM", Value::Int(0)),
        FixedValue("DFTYPE_ID", Value::Int(0)),
        {"QTTY", [quantity, k_qnt] { return Value::Float(quantity.value(0).AsDouble() * k_qnt); }},
        FixedValue("PRCTYPE_ID", Value::Int(0)),
    };
    const std::string path = run.TmpFile(file_name);
    const uint32_t count = WriteTable(q, kPharmIndexTable, path, cells);
    q.Close();
    TLogger::LogStrTime("Выгружено записей :  " + std::to_string(count));
    run.Deliver(path);
  });
}

std::string DOExportTSS003(ExportEnv& env) {
  return RunSkeleton(env, kTss003, [](ExportRun& run) {
    run.CheckOutPath();
    run.CheckClients();
    run.OpenDatabase();
    TQuery q(run.db(), "qrTSS003");
    q.SetSQL(kSqlTss003);
    // The writer function is called by ExportUnits, not here, so this body never opens the query
    // itself.
    ExportUnits(run, q, kTss003Units, nullptr, WriteTss003Table);
  });
}

// The target records are local to this source file, so this function is how they reach the
// registry. A new target needs its own line here.
void DeclareDbfTablesTargets() {
  DeclareTarget(kPharmIndex);
  DeclareTarget(kPoAptekam);
  DeclareTarget(kTss003);
}

}  // namespace qen
