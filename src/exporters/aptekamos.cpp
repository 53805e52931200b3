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
#include "export/dbf.h"
#include "export/query_prep.h"
#include "exporters/exp_aptekamos.h"
#include "exporters/registry.h"

namespace qen {
namespace {

constexpr int kAM = 0;

const char* const kSqlStock =
    "SELECT em.ext_code as DRUG_ID,        0 as PREORDER,        min(prd.dprice) as DPrice,"
    "        min(mpp.val_num) as PPrice,        min(I.RPRICE) as RPrice,"
    "        MIN(minvalue(COALESCE( &FD_LINES         prd.dprice &FD_BRD"
    "         ,i.rprice),i.rprice)) AS price,"
    "        SUM(CAST(st.qtty AS DOUBLE PRECISION)/i.divisor) AS qtty FROM stock st"
    "       INNER JOIN items i ON i.iid=st.iid"
    "       INNER JOIN ext_med_multi em ON em.codetype=-2 AND em.med_id=st.med_id"
    "       LEFT OUTER JOIN pr_dis_calc_dprice(st.iid, NULL, st.dep_id) prd ON 1=1"
    "       LEFT OUTER JOIN medprops mp ON mp.prop_id=16 AND mp.med_id=st.med_id"
    "       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=st.med_id WHERE st.dep_id in (&SDepId)"
    "       AND st.qtty>0 and I.GOOD and DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))>= "
    ":MONTH_SROKGODN"
    "       &EXCLUDEPROPS GROUP BY 1 ";

const char* const kSqlPreorder =
    "Union select em.ext_code as DRUG_ID       ,1 as PREORDER       ,min(cp.rprice) as DPrice"
    "       ,min(mpp.val_num) as PPrice       ,min(cp.rprice) as RPrice"
    "       ,min(cp.rprice) as Price        @PZAK_FLDS from cli_price cp"
    "       INNER JOIN ext_med_multi em ON em.codetype=-2 AND em.med_id=cp.med_id"
    "       left outer join medprops mpp on mpp.prop_id=:prop_id and mpp.med_id=cp.med_id"
    "       &SUPPLIERLIST_From where cp.short_valid=0 and"
    "       cp.plqtty>(select ORDER_NO_BEST_QTTY from organization)       @PZAK_CNTRL"
    "       &EXCLUDEPROPSZ       &SUPPLIERLIST group by 1 ";

// Which goods may be ordered: with stock control none that the departments
// hold; otherwise goods without a special price always, the others only
// when the departments do not hold them.
const char* const kPreorderStockControl =
    "  and (not exists (select st1.iid from stock st1 where st1.med_id=cp.med_id and st1.qtty>0 and st1.dep_id in "
    "(&SDepId)))";
const char* const kPreorderSpecialPriceControl =
    "  and (mpp.val_num is null or (mpp.val_num is not null and"
    "        not exists (select st1.iid from stock st1 where st1.med_id=cp.med_id and st1.qtty>0 and st1.dep_id in "
    "(&SDepId))))";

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
  explicit Columns(const TQuery& q)
      : drug_id(Find(q, "DRUG_ID")), preorder(Find(q, "PREORDER")), dprice(Find(q, "DPrice")),
        pprice(Find(q, "PPrice")), rprice(Find(q, "RPrice")), price(Find(q, "price")), qtty(Find(q, "qtty")) {}
  static int Find(const TQuery& q, const std::string& name) {
    int i = q.FieldIndex(name);
    if (i < 0) throw Error("Поле " + name + " не найдено");
    return i;
  }
};

// The price the service shows: the retail price when discounts are off;
// otherwise the discount price, else the special price, else the price
// after the expiry rules.
const Value& ChosenPrice(const TQuery& q, const Columns& c, bool disc_off) {
  if (disc_off) return q.Field(c.rprice);
  if (!q.Field(c.dprice).IsNull()) return q.Field(c.dprice);
  if (!q.Field(c.pprice).IsNull()) return q.Field(c.pprice);
  return q.Field(c.price);
}

// Fills the open table from the open query; returns the record count.
uint32_t FillTable(TQuery& q, TDbfTable& table, int64_t org_id, const TParam& p) {
  const Columns c(q);
  for (; !q.Eof(); q.Next()) {
    table.Append();
    table.SetField(0, q.Field(c.drug_id));
    table.SetField(1, Value::Int(org_id));
    table.SetField(2, ChosenPrice(q, c, p.DiscOff[kAM]));
    table.SetField(3, q.Field(c.preorder));
    table.SetField(4, Value::Float(q.Field(c.qtty).AsDouble() * p.K_QNT));
    table.Post();
  }
  return table.RecordCount();
}

}  // namespace

const std::vector<TDbfField>& ExpAptekaMosFields() {
  static const std::vector<TDbfField> fields = {
      {"DRUG_ID", 'N', 6, 0}, {"ORG_ID", 'N', 6, 0}, {"PRICE", 'N', 13, 2}, {"PREORDER", 'N', 1, 0}, {"QTTY", 'N', 11, 2},
  };
  return fields;
}

std::string DOExportAptekaMos(ExportEnv& env);
QEN_REGISTER_EXPORTER(kAM, DOExportAptekaMos);

std::string DOExportAptekaMos(ExportEnv& env) {
  return RunSkeleton(
      env, kAM,
      [](ExportRun& run) {
        const TParam& p = run.params();
        if (p.DiscOff[kAM]) TLogger::LogStrTime("   Выгрузка цены без скидки");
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

        for (const std::string& line : run.clients()) {
          const std::string name = ListName(line);
          const std::optional<int64_t> org_id = TryStrToInt(name);
          if (!org_id) throw Error("Не задан код организации для отдела " + name);
          const std::string departments = CheckedEntryDepartments(kAM, ListValue(line));
          q.MacroByName("SDepId").SetValue(departments);
          q.Open();
          if (q.Eof()) {
            run.WarnNoData(departments, kNoDataClosing);
            q.Close();
            continue;
          }
          const std::string file = run.TmpFile(std::to_string(*org_id) + ".dbf");
          TDbfTable table("ExpAptekaMos", ExpAptekaMosFields(), true);
          table.CreateTable(file);
          uint32_t count = 0;
          try {
            count = FillTable(q, table, *org_id, p);
          } catch (const std::exception& e) {
            run.WarnDepartmentError(departments, e.what());
            table.Close();
            q.Close();
            continue;
          }
          table.Close();
          q.Close();
          if (count < 1) continue;
          TLogger::LogStrTime(" Отдел ИД = " + departments + " выгружено записей :  " + std::to_string(count));
          run.Deliver(file);
        }
      },
      {.per_department = true});
}

}  // namespace qen
