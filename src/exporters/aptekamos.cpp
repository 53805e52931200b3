// АптекаМос: one DBF price list per organisation. Each client line is
// "organisation code=departments"; the departments' stock (and, with
// preorder on, the goods that can be ordered from suppliers) goes into
// <code>.dbf. A group of departments without rows or whose table could not
// be filled is reported in the warning text and the others go on.
#include <optional>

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

std::string DOExportAptekaMos(ExportEnv& env);

namespace {

// ПРИОРИТЕТ_ЦЕНЫ_СО_СКИДКОЙ=НЕТ: the price without the discount, as
// ЦЕНА_БЕЗ_СКИДКИ=ДА does.
void ReadAptekaMosSettings(const TargetKeys& keys, TargetSettings& target) {
  if (!target.DiscOff) target.DiscOff = !keys.Yes("ПРИОРИТЕТ_ЦЕНЫ_СО_СКИДКОЙ", "ДА");
}

const TargetRecord kAM{
    {.rank = 0, .code = "AM", .name = "АптекаМос",
     .description = "Прайс-лист на каждую организацию, с предзаказом", .output_format = "DBF",
     .clients = ClientListKind::Lines, .menu_block = MenuBlock::A, .menu_place = 10, .price_rules = true,
     .read_own = ReadAptekaMosSettings},
    DOExportAptekaMos};

const char* const kSqlStock = QueryText("AM", "qrData.stock");

const char* const kSqlPreorder = QueryText("AM", "qrData.preorder");

// Which goods may be ordered: with stock control none that the departments
// hold; otherwise goods without a special price always, the others only
// when the departments do not hold them.
const char* const kPreorderStockControl = QueryText("AM", "qrData.preorder_stock_control");
const char* const kPreorderSpecialPriceControl = QueryText("AM", "qrData.preorder_special_price_control");

const char* const kNoDataClosing = " для ИС \"АптекаМос\" ";

// The stock part, then, with preorder on, the preorder part with its
// quantity expression and its stock condition.
std::string QueryText(const TParam& p) {
  std::string text = kSqlStock;
  if (p.DEF_PZAK_QNT > 0) {
    text += ReplaceAll(kSqlPreorder, "@PZAK_FLDS", PreorderQuantityExpression(p));
    text = ReplaceAll(text, "@PZAK_CNTRL", p.PZAK_CNTRL_STOCK ? kPreorderStockControl : kPreorderSpecialPriceControl);
  }
  return text + "Order by 1";
}

// Column positions of the result, looked up once.
struct Columns {
  int drug_id, preorder, dprice, pprice, rprice, price, qtty;
  explicit Columns(const Rows& q)
      : drug_id(Find(q, "DRUG_ID")), preorder(Find(q, "PREORDER")), dprice(Find(q, "DPrice")),
        pprice(Find(q, "PPrice")), rprice(Find(q, "RPrice")), price(Find(q, "price")), qtty(Find(q, "qtty")) {}
  static int Find(const Rows& q, const std::string& name) {
    int i = q.FieldIndex(name);
    if (i < 0) throw Error("Поле " + name + " не найдено");
    return i;
  }
};

// The price the service shows: the retail price when discounts are off;
// otherwise the discount price, else the special price, else the price
// after the expiry rules.
const Value& ChosenPrice(const Rows& q, const Columns& c, bool disc_off) {
  if (disc_off) return q.Field(c.rprice);
  if (!q.Field(c.dprice).IsNull()) return q.Field(c.dprice);
  if (!q.Field(c.pprice).IsNull()) return q.Field(c.pprice);
  return q.Field(c.price);
}

// Fills the open table from the open query; returns the record count.
uint32_t FillTable(Rows& q, TDbfTable& table, int64_t org_id, const TParam& p) {
  const Columns c(q);
  for (; !q.Eof(); q.Next()) {
    table.Append();
    table.SetField(0, q.Field(c.drug_id));
    table.SetField(1, Value::Int(org_id));
    table.SetField(2, ChosenPrice(q, c, p.Targets[kAM].DiscOff));
    table.SetField(3, q.Field(c.preorder));
    table.SetField(4, Value::Float(q.Field(c.qtty).AsDouble() * p.K_QNT));
    table.Post();
  }
  return table.RecordCount();
}

}  // namespace

std::string DOExportAptekaMos(ExportEnv& env) {
  return RunSkeleton(
      env, kAM,
      [](ExportRun& run) {
        const TParam& p = run.params();
        if (p.Targets[kAM].DiscOff) TLogger::LogStrTime("   Выгрузка цены без скидки");
        run.CheckOutPath(true);
        run.CheckClients(true);
        if (p.DiscFitDateOnAll && p.DF_VALUE.empty())
          throw Error("Не заданы условия по сроку годности для ИС \"АптекаМос\" ");
        run.OpenDatabase();

        TQuery q(run.db(), "qrData");
        q.SetSQL(QueryText(p));
        q.MacroByName("SDepId").SetValue("NULL");
        ApplyExpiryPrices(q, p, kAM);
        q.Prepare();
        q.ParamByName("Prop_Id").SetInt(p.PricePropId);
        SetExcludeProps(q, p);
        SetExcludePropsPreorder(q, p);
        SetSupplierMacros(q, p);

        ForEachClient(run, UnitErrors::kEndRun, [&](const std::string& line) {
          const std::string name = ListName(line);
          const std::optional<int64_t> org_id = TryStrToInt(name);
          if (!org_id) throw Error("Не задан код организации для отдела " + name);
          const std::string departments = CheckedEntryDepartments(kAM, ListValue(line));
          q.MacroByName("SDepId").SetValue(departments);
          q.Open();
          const std::string file = run.TmpFile(std::to_string(*org_id) + ".dbf");
          TDbfTable table("ExpAptekaMos", ExpAptekaMosFields(), true);
          ExportDepartmentUnit(run, q,
                               {.key = departments,
                                .file = file,
                                .no_data_closing = kNoDataClosing,
                                .create = [&] { table.CreateTable(file); },
                                .write = [&]() -> int64_t { return FillTable(q, table, *org_id, p); },
                                // The table is closed outside the rows: an error there ends the run.
                                .close =
                                    [&] {
                                      table.Close();
                                      q.Close();
                                    }});
        });
      },
      {.per_department = true});
}

void DeclareAptekamosTargets() {
  DeclareTarget(kAM);
}

}  // namespace qen
