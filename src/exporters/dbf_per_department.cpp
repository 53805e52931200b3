// Small DBF price lists, one per department or organisation of the client
// list: per drug code of the receiver's catalogue the price and mostly the
// quantity in stock, with preorder goods added when preorder is on. Five
// receivers take this family; they differ only in their rows of Members().
#include <unistd.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/client_loop.h"
#include "export/query_prep.h"
#include "exporters/registry.h"
#include "formats/dbf.h"
#include "formats/exp_aptekamos.h"

namespace qen {

std::string DOExportLekMos(ExportEnv& env);
std::string DOExportInfoLek(ExportEnv& env);
std::string DOExportLekPrice(ExportEnv& env);
std::string DOExportMDV(ExportEnv& env);
std::string DOExportLekPlus(ExportEnv& env);

namespace {

// What a table field is filled with.
enum class Fill {
  DrugId,     // the query's DRUG_ID
  Quantity,   // QTTY x K_QNT
  WholeQtty,  // QTTY x K_QNT rounded to a whole number, halves to even
  Price,      // PPrice when it is set, otherwise Price
  OrgId,      // the organisation code of the entry
  One,        // the constant 1
  Nothing,    // left empty
};

struct DbfColumn {
  TDbfField field;
  Fill fill;
};

// The columns of a table defined elsewhere, with what each is filled with.
std::vector<DbfColumn> WithFills(const std::vector<TDbfField>& fields, std::initializer_list<Fill> fills) {
  std::vector<DbfColumn> columns;
  auto fill = fills.begin();
  for (const auto& f : fields) columns.push_back({f, *fill++});
  return columns;
}

// How a line of the client list reads.
enum class EntryForm {
  Department,               // D: one department, which is also the organisation code
  DepartmentOrganisation,   // D=O
  OrganisationDepartments,  // O=department list
};

struct DbfMember {
  int t;
  EntryForm form;
  const char* table;  // the table component, named in field errors
  std::vector<DbfColumn> columns;
  const char* file_prefix;  // before the organisation code in the file name
  // The query: stock text, preorder text (its "@PZAK" becomes the preorder
  // quantity expression) and closing text; or, for a member that uses the
  // form's queries, the whole text without and with preorder.
  bool form_queries;
  bool stock_state;  // the preorder part needs the stock-state block in front
  std::string sql;
  std::string sql_preorder;
  const char* closing;
  // Messages: how the checks name the receiver, the closing literal of a
  // department without rows and the literal before an error's message.
  const char* receiver;
  const char* no_data_closing;
  const char* error_literal;
  bool check_expiry_rules;  // DISC_FITDATE without rules is refused before connecting
};

constexpr const char* kStockState =
    "with  st_drug as (select distinct em1.ext_code as StDrug_id, min( iif(coalesce(st1.qtty,0)=0,1,0)) as IsOut"
    "                           from ext_med_multi em1"
    "                                  left outer join stock st1 on st1.med_id = em1.med_id and st1.dep_id=:dep_id"
    "                           where  em1.codetype=-2                           group by 1) ";

constexpr const char* kQttyColumn = "SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS qtty";

// The stock text; the members differ in spacing, in the quantity column and
// in the code type of their catalogue.
std::string StockText(const char* gap, const std::string& qtty, const char* code_type) {
  return std::string("SELECT em.ext_code as DRUG_ID,") + gap +
         "min(mpp.val_num) as PPrice,        MIN(minvalue(COALESCE( &FD_LINES         prd.dprice &FD_BRD"
         "         ,i.rprice),i.rprice)) AS price" +
         qtty + " FROM stock st       INNER JOIN items i ON i.iid=st.iid       INNER JOIN ext_med_multi em ON em.codetype=" +
         code_type +
         " AND em.med_id=st.med_id       LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1"
         "       LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id"
         "       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=st.med_id WHERE st.dep_id=:dep_id"
         "       AND st.qtty>0 and I.GOOD and DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))"
         ">:MONTH_SROKGODN       &EXCLUDEPROPS GROUP BY 1 ";
}

// The preorder text: goods of the supplier lists that the department does
// not hold (by the stock-state block, or, without it, when no special price
// is set or the department has none in stock).
std::string PreorderText(bool quantity, const char* code_type, bool stock_state) {
  return std::string("Union select em.ext_code as DRUG_ID       ,min(mpp.val_num) as PPrice       ,min(cp.rprice) as Price") +
         (quantity ? "       @PZAK" : "") +
         " from cli_price cp       INNER JOIN ext_med_multi em ON em.codetype=" + code_type + " AND em.med_id=cp.med_id" +
         (stock_state ? "       left outer join st_drug st on st.StDrug_id=em.ext_code" : "") +
         "       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=cp.med_id"
         "       &SUPPLIERLIST_From where cp.short_valid=0 and       cp.plqtty>(select ORDER_NO_BEST_QTTY from organization)" +
         (stock_state ? "       and st.IsOut = 1 "
                      : "       and (mpp.val_num is null or (mpp.val_num is not null and            not exists "
                        "(select st1.iid from stock st1 where st1.med_id=cp.med_id and st1.qtty>0 and st1.dep_id=:dep_id)))") +
         "      &EXCLUDEPROPSZ       &SUPPLIERLIST group by 1 ";
}

const char* const kLekPlusSql = QueryText("LekarstvaPlus", "qrData.stock");

const char* const kLekPlusPreorderSql = QueryText("LekarstvaPlus", "qrData.preorder");

const TargetRecord kLekMos{
    {.rank = 2, .code = "LMDBF", .name = "ЛекМос DBF",
     .description = "Прайс-лист на каждый отдел по кодам справочника ЛекМос", .output_format = "DBF",
     .clients = ClientListKind::Keys, .clients_name = "LM_Clients", .menu_block = MenuBlock::A, .menu_place = 30,
     .price_rules = true},
    DOExportLekMos};

const TargetRecord kInfoLek{
    {.rank = 3, .code = "IL", .name = "ИнфоЛек",
     .description = "Прайс-лист на каждый отдел по кодам справочника ИнфоЛек", .output_format = "DBF",
     .clients = ClientListKind::Keys, .menu_block = MenuBlock::A, .menu_place = 50, .price_rules = true},
    DOExportInfoLek};

const TargetRecord kLekPrice{
    {.rank = 4, .code = "LP", .name = "ЛекПрайс",
     .description = "Прайс-лист на каждую организацию, с предзаказом", .output_format = "DBF",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 60, .price_rules = true},
    DOExportLekPrice};

const TargetRecord kMDV{
    {.rank = 5, .code = "MDV", .name = "МДВ",
     .description = "Прайс-лист на каждую организацию, с предзаказом", .output_format = "DBF",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 70, .price_rules = true},
    DOExportMDV};

const TargetRecord kLekPlus{
    {.rank = 16, .code = "LekarstvaPlus", .name = "Лекарства Плюс",
     .description = "Прайс-лист на каждую организацию, с предзаказом", .output_format = "DBF",
     .clients = ClientListKind::Lines, .clients_name = "LekPlus_Clients", .menu_block = MenuBlock::A, .menu_place = 100,
     .price_rules = true},
    DOExportLekPlus};

const std::vector<DbfMember>& Members() {
  const std::string qtty_il = std::string(",       ") + kQttyColumn + "       ";
  static const std::vector<DbfMember> members = {
      {kInfoLek, EntryForm::Department, "ExpIL",
       {{{"DRUG_ID", 'N', 6}, Fill::DrugId},
        {{"QTTY", 'N', 11, 2}, Fill::Quantity},
        {{"PRICE", 'N', 13, 2}, Fill::Price},
        {{"ORG_ID", 'N', 6}, Fill::OrgId}},
       "", false, true, StockText("       ", qtty_il, "-2"), PreorderText(true, "-2", true), "Order by 1",
       "ИнфоЛек", " для ИС \"ИнфоЛек\" ", " : Ошибка  : ", true},
      {kLekMos, EntryForm::Department, "ExpAptekaMos",
       WithFills(ExpAptekaMosFields(), {Fill::DrugId, Fill::OrgId, Fill::Price, Fill::Nothing, Fill::Quantity}),
       "", false, true, StockText("        ", qtty_il, "-2"), PreorderText(true, "-2", true), "order by 1",
       "\"ЛекМос\" ", " для ИС \"ЛекМос\" ", " : Ошибка\" : ", false},
      {kLekPrice, EntryForm::DepartmentOrganisation, "ExpLP",
       {{{"DRUG_ID", 'N', 11}, Fill::DrugId}, {{"PRICE", 'N', 15, 2}, Fill::Price}, {{"ORG_ID", 'N', 11}, Fill::OrgId}},
       "", false, true, StockText("        ", "", "-2"), PreorderText(false, "-2", true), "order by 1",
       "\"ЛекПрайс\" ", " для ИС \"ЛекПрайс\" ", " : Ошибка : ", false},
      {kMDV, EntryForm::DepartmentOrganisation, "ExpMDV",
       {{{"DRUG_ID", 'N', 6}, Fill::DrugId},
        {{"QTTY", 'N', 11, 2}, Fill::Quantity},
        {{"PRICE", 'N', 11, 2}, Fill::Price},
        {{"ORG_ID", 'N', 4}, Fill::OrgId},
        {{"DEPT_NUM", 'N', 2}, Fill::One}},
       "ass", false, false, StockText("        ", std::string(",        ") + kQttyColumn, "-3"),
       PreorderText(true, "-3", false), "Order by 1", "\"МДВ\" ", " для ИС \"МДВ\" ", " : Ошибка  : ", false},
      {kLekPlus, EntryForm::OrganisationDepartments, "ExpLekPlus",
       {{{"USER_ID", 'N', 9}, Fill::OrgId},
        {{"DRUG_ID", 'N', 9}, Fill::DrugId},
        {{"PRICE", 'N', 9, 2}, Fill::Price},
        {{"QUANTITY", 'N', 9}, Fill::WholeQtty}},
       "", true, false, kLekPlusSql, kLekPlusPreorderSql, "", "\"Лекарства Плюс\" ", "", " : Ошибка  : ", false},
  };
  return members;
}

const DbfMember& Member(int t) {
  for (const auto& m : Members())
    if (m.t == t) return m;
  throw Error("Нет описания выгрузки для ИС " + TargetName(t));
}

std::string MemberSql(const DbfMember& m, const TParam& p) {
  const bool preorder = p.DEF_PZAK_QNT > 0;
  if (m.form_queries) return preorder ? m.sql_preorder : m.sql;
  if (!preorder) return m.sql + m.closing;
  return (m.stock_state ? kStockState : "") + m.sql +
         ReplaceAll(m.sql_preorder, "@PZAK", PreorderQuantityExpression(p)) + m.closing;
}

// One line of the client list.
struct Entry {
  std::string key;          // names the entry in the messages
  int64_t department = 0;   // the :dep_id binding
  std::string departments;  // the SDepId binding
  int64_t organisation = 0;
};

int64_t ToInt(const std::string& text) { return Value::Text(text).AsInt(); }

Entry ReadEntry(const DbfMember& m, const std::string& line) {
  Entry e;
  switch (m.form) {
    case EntryForm::Department:
      e.key = line;
      e.department = e.organisation = ToInt(line);
      break;
    case EntryForm::DepartmentOrganisation:
      e.key = ListName(line);
      e.department = ToInt(e.key);
      e.organisation = ToInt(ListValue(line));
      break;
    case EntryForm::OrganisationDepartments: {
      auto code = TryStrToInt(ListName(line));
      if (!code) throw Error("Не задан код организации для отдела " + ListName(line));
      e.organisation = *code;
      e.key = e.departments = CheckedEntryDepartments(m.t, ListValue(line));
      break;
    }
  }
  return e;
}

// The query columns a row is read from.
struct Columns {
  int drug, pprice, price, qtty;
  explicit Columns(const Rows& q)
      : drug(q.FieldIndex("DRUG_ID")), pprice(q.FieldIndex("PPRICE")), price(q.FieldIndex("PRICE")),
        qtty(q.FieldIndex("QTTY")) {}
};

Value FieldValue(Fill fill, const Rows& q, const Columns& c, const Entry& e, int k_qnt) {
  switch (fill) {
    case Fill::DrugId: return q.Field(c.drug);
    case Fill::Quantity: return Value::Float(q.Field(c.qtty).AsDouble() * k_qnt);
    case Fill::WholeQtty: return Value::Int(RoundHalfEven(q.Field(c.qtty).AsDouble() * k_qnt));
    case Fill::Price: return q.Field(c.pprice).IsNull() ? q.Field(c.price) : q.Field(c.pprice);
    case Fill::OrgId: return Value::Int(e.organisation);
    case Fill::One: return Value::Int(1);
    case Fill::Nothing: break;
  }
  return Value::Null();
}

std::string ExportDbfMember(ExportEnv& env, int t) {
  const DbfMember& m = Member(t);
  return RunSkeleton(
      env, t,
      [&m](ExportRun& run) {
        const TParam& p = run.params();
        if (p.Targets[m.t].OutPath.empty()) throw Error(std::string("Не задан путь выгрузки для ИС ") + m.receiver);
        if (run.clients().empty()) throw Error(std::string("Не задан ни один отдел выгрузки для ИС ") + m.receiver);
        if (m.check_expiry_rules && p.DiscFitDateOnAll && p.DF_VALUE.empty())
          throw Error("Не заданы условия по сроку годности");

        run.OpenDatabase();
        TQuery q(run.db(), "qrData");
        q.SetSQL(MemberSql(m, p));
        const bool by_list = m.form == EntryForm::OrganisationDepartments;
        if (by_list) q.MacroByName("SDepId").SetValue("NULL");
        // The form's preorder query has no quantity column until PZAK is set.
        if (p.DEF_PZAK_QNT > 0) SetMacroIfExists(q, "PZAK", PreorderQuantityExpression(p));
        q.Prepare();
        ApplyExpiryPrices(q, p, m.t);
        q.ParamByName("prop_id").SetInt(p.PricePropId);
        SetExcludeProps(q, p);
        SetExcludePropsPreorder(q, p);
        SetSupplierMacros(q, p);

        std::vector<TDbfField> fields;
        for (const auto& c : m.columns) fields.push_back(c.field);

        ForEachClient(run, UnitErrors::kEndRun, [&](const std::string& line) {
          const Entry e = ReadEntry(m, line);
          if (by_list) q.MacroByName("SDepId").SetValue(e.departments);
          else q.ParamByName("dep_id").SetInt(e.department);
          q.Open();
          const std::string file = run.TmpFile(m.file_prefix + std::to_string(e.organisation) + ".dbf");
          TDbfTable table(m.table, fields, true);
          ExportDepartmentUnit(
              run, q,
              {.key = e.key,
               .file = file,
               .no_data_closing = m.no_data_closing,
               .error_literal = m.error_literal,
               .create =
                   [&] {
                     unlink(file.c_str());  // a failing delete shows up when the table is created
                     table.CreateTable(file);
                   },
               .write =
                   [&] {
                     const Columns cols(q);
                     for (; !q.Eof(); q.Next()) {
                       table.Append();
                       for (size_t i = 0; i < m.columns.size(); ++i)
                         table.SetField(i, FieldValue(m.columns[i].fill, q, cols, e, p.K_QNT));
                       table.Post();
                     }
                     table.Close();
                     return int64_t{table.RecordCount()};
                   },
               .discard =
                   [&] {
                     try {
                       table.Close();
                     } catch (const std::exception&) {
                       // The department is already reported; its file is not delivered.
                     }
                   },
               .close = [&] { q.Close(); }});
        });
      },
      {.per_department = true});
}

}  // namespace

std::string DOExportInfoLek(ExportEnv& env) { return ExportDbfMember(env, kInfoLek); }
std::string DOExportLekMos(ExportEnv& env) { return ExportDbfMember(env, kLekMos); }
std::string DOExportLekPrice(ExportEnv& env) { return ExportDbfMember(env, kLekPrice); }
std::string DOExportMDV(ExportEnv& env) { return ExportDbfMember(env, kMDV); }
std::string DOExportLekPlus(ExportEnv& env) { return ExportDbfMember(env, kLekPlus); }

void DeclareDbfPerDepartmentTargets() {
  DeclareTarget(kLekMos);
  DeclareTarget(kInfoLek);
  DeclareTarget(kLekPrice);
  DeclareTarget(kMDV);
  DeclareTarget(kLekPlus);
}

}  // namespace qen
