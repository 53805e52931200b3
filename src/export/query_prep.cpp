/*
 * Turns settings into the SQL fragments that fill the macros of the export queries. The functions
 * work on a query whose text is already set, and the id and rule lists from the settings are
 * checked just before they are pasted into a fixed clause. The clauses use table aliases such as
 * st, cp and i, so they fit only queries written with the same aliases. DEF_PZAK_QNT above zero is
 * what switches the preorder part on.
 */
#include "export/query_prep.h"

#include "config/targets.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/progress.h"
#include "db/query.h"

namespace qen {
namespace {

std::string ClientSection(int t) { return TargetCode(t) + "_CLIENTS"; }

}  // namespace

// No lines give an empty string without a check, which SetDepartmentClause then turns into no
// department filter at all.
std::string JoinDepartments(int t, const StringList& lines) {
  std::string list;
  for (size_t i = 0; i < lines.size(); ++i) list += (i ? "," : "") + lines[i];
  if (!list.empty()) CheckIdList(ClientSection(t), list);
  return list;
}

std::string CheckedEntryDepartments(int t, const std::string& value) {
  CheckIdList(ClientSection(t), value);
  return value;
}

// The list is pasted in as given, so it must have been checked before, as by the two functions
// above. The closing bracket is added here, so prefix has to end with the open one.
void SetDepartmentClause(TQuery& q, const std::string& list, const std::string& prefix) {
  RunProgress::SetDepartment(list);
  if (list.empty()) q.MacroByName("SDEPS").Clear();
  else q.MacroByName("SDEPS").SetValue(prefix + list + ")");
}

// An empty setting returns before the macro is touched, so the macro is left as it was, not
// cleared.
void SetExcludeProps(TQuery& q, const TParam& p, const std::string& alias) {
  if (p.ExCludeProps.empty()) return;
  CheckIdList("ExcludeProps", p.ExCludeProps);
  SetMacroIfExists(q, "EXCLUDEPROPS",
                   " and ( not exists (select " + alias + ".prop_id from medprops " + alias + " where " + alias +
                       ".med_id=st.med_id and " + alias + ".prop_id in (" + p.ExCludeProps + ")))");
}

void SetIncludeProps(TQuery& q, const TParam& p, int t) {
  if (p.Targets[t].IDPropSite.empty()) return;
  CheckIdList("ИД_СВОЙСТВА_САЙТ", p.Targets[t].IDPropSite);
  SetMacroIfExists(q, "INCLUDEPROPS",
                   " and ( exists (select mp1.prop_id from medprops mp1 where mp1.med_id=st.med_id and mp1.prop_id in (" +
                       p.Targets[t].IDPropSite + ")))");
}

void SetExcludePropsPreorder(TQuery& q, const TParam& p) {
  if (p.ExCludeProps.empty() || p.DEF_PZAK_QNT <= 0) return;
  CheckIdList("ExcludeProps", p.ExCludeProps);
  SetMacroIfExists(q, "EXCLUDEPROPSZ",
                   " and ( not exists (select mp1.prop_id from medprops mp1 where mp1.med_id=cp.med_id and mp1.prop_id in (" +
                       p.ExCludeProps + ")))");
}

void ApplyExpiryPrices(TQuery& q, const TParam& p, int t) {
  // Only targets whose queries carry the price rules and the cut-off.
  if (t < 0 || t >= TargetCount() || !Target(t).price_rules)
    throw Error("Не указан параметр для пересчета цены по сроку годности");
  // With the general switch on but the target's own switch off, prices stay as they are and only a
  // log line is written.
  if (p.Targets[t].DiscFitDateOn && p.DiscFitDateOnAll) {
    TLogger::LogStrTime("   Режим пересчета по сроку годности ВКЛ");
    if (p.DF_VALUE.empty()) throw Error("Не заданы условия по сроку годности ");
    if (q.FindMacro("FD_LINES")) {
      CheckRuleList("DF_VALUE", p.DF_VALUE);
      std::string lines, brackets;
      // The rules become nested IIFs with the last rule outermost, so it is tested first: lines
      // for 6 and then 3 months test <3 before <6. Each IIF stays open for the query's own price
      // as its last else, and FD_BRD closes one bracket per rule. A missing VALID_DATE counts as
      // 500 days ahead. With sprice 100, vprice 80, a matched mp row and -10, the price before nds
      // and akcize is 100-8=92.
      for (auto it = p.DF_VALUE.rbegin(); it != p.DF_VALUE.rend(); ++it) {
        lines += "IIF(DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))<" + ListName(*it) +
                 ",(i.sprice+IIF(mp.med_id IS NOT NULL, i.vprice, i.sprice)*(" + ListValue(*it) +
                 ")/100)*(1+i.nds/100)+i.akcize,";
        brackets += ")";
      }
      q.MacroByName("FD_LINES").SetValue(lines);
      q.MacroByName("FD_BRD").SetValue(brackets);
    }
  } else if (p.DiscFitDateOnAll) {
    TLogger::LogStrTime("   Режим пересчета по сроку годности ОТКЛ");
  }
  // Set whether or not the price rules apply; a setting of 3 binds 2.
  if (TQueryParam* cut = q.FindParam("MONTH_SROKGODN")) cut->SetInt(p.MONTH_COUNT_SROKGODN - 1);
}

std::string PreorderQuantityExpression(const TParam& p) {
  CheckRuleList("PZAK_QNT", p.PZAK_QNT);
  // Each rule replaces the placeholder with an IIF that holds a new one, so here the first rule is
  // tested first. Rules 100=5 and 500=2 give IIF(min<100,5,IIF(min<500,2,default)), and a price of
  // 300 gets 2.
  std::string expr = "@DEF_QNT";
  for (const auto& line : p.PZAK_QNT)
    expr = ReplaceAll(expr, "@DEF_QNT",
                      "IIF(min(cp.rprice)<" + ListName(line) + "," + ListValue(line) + ",@DEF_QNT)");
  return "," + ReplaceAll(expr, "@DEF_QNT", std::to_string(p.DEF_PZAK_QNT));
}

void SetSupplierMacros(TQuery& q, const TParam& p) {
  if (!p.USE_SUPPLIER_LIST || p.DEF_PZAK_QNT <= 0) return;
  CheckIdList("PZAK_SUPPLIER", p.PZAK_SUPPLIER_List);
  // The two macros belong together: the condition reads pl, which only this join brings in.
  q.MacroByName("SUPPLIERLIST_From").SetValue(" left outer join plist pl on pl.plid=cp.plid ");
  q.MacroByName("SUPPLIERLIST").SetValue(" and pl.supplier_id in (" + p.PZAK_SUPPLIER_List + ")");
}

void ApplyPreorderMacros(TQuery& q, const TParam& p) {
  if (p.DEF_PZAK_QNT <= 0) {
    // A condition that is never true keeps the query valid while its preorder part returns
    // nothing.
    SetMacroIfExists(q, "USEPZAK", " and 1=0");
    return;
  }
  q.MacroByName("USEPZAK").Clear();
  SetMacroIfExists(q, "PZAK", PreorderQuantityExpression(p));
  if (p.USE_SUPPLIER_LIST) {
    CheckIdList("PZAK_SUPPLIER", p.PZAK_SUPPLIER_List);
    SetMacroIfExists(q, "SUPPLIERLIST_From", " left outer join plist pl on pl.plid=cp.plid ");
    SetMacroIfExists(q, "SUPPLIERLIST", " and pl.supplier_id in (" + p.PZAK_SUPPLIER_List + ")");
  }
}

void SetClientPreorder(TQuery& q, const TParam& p, int t) {
  if (p.Targets[t].PZAKOn && p.DEF_PZAK_QNT > 0) {
    SetSupplierMacros(q, p);
    q.MacroByName("PZAK").SetValue(PreorderQuantityExpression(p));
    q.MacroByName("USEPZAK").Clear();
  } else {
    // The quantity column stays in the select as a typed null, so the columns are the same with
    // preorder on or off.
    q.MacroByName("PZAK").SetValue(",cast(Null as Numeric(15,3)) ");
    q.MacroByName("USEPZAK").SetValue(" and cp.med_id=-1");
  }
  SetExcludeProps(q, p);
  SetExcludePropsPreorder(q, p);
}

void CheckExpiryConditions(const TParam& p) {
  if (p.DiscFitDateOnAll && p.DF_VALUE.empty()) throw Error("Не заданы условия по сроку годности ");
}

}  // namespace qen
