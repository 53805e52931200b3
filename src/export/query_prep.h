#pragma once
// How every exporter shapes its query before opening it: the departments of
// the target, the product property filters, the price rules for goods close
// to expiry and the preorder rows from supplier price lists. All values from
// the settings are checked before they become SQL text.
#include <string>

#include "config/settings.h"

namespace qen {

class TQuery;

// The client list joined with "," (a department list; an entry's value is
// already one). Checked to be a list of integers, named after the target's
// client section in the error.
std::string JoinDepartments(int t, const StringList& lines);
// A department list from one entry's value, checked likewise.
std::string CheckedEntryDepartments(int t, const std::string& value);

// " and st.dep_id in (<list>)" into macro SDEPS; cleared when the list is
// empty (all departments). prefix lets the capital form " and ST.DEP_ID in (" through.
void SetDepartmentClause(TQuery& q, const std::string& list, const std::string& prefix = " and st.dep_id in (");

// Property filters; each is assigned only when its setting is not empty.
// alias is "mp1", or "mp2" in queries that also have INCLUDEPROPS.
void SetExcludeProps(TQuery& q, const TParam& p, const std::string& alias = "mp1");
void SetIncludeProps(TQuery& q, const TParam& p, int t);
// EXCLUDEPROPSZ, the preorder part's filter on cli_price (when preorder is on).
void SetExcludePropsPreorder(TQuery& q, const TParam& p);

// Price rules by expiry and the expiry cut-off parameter of target t's query.
void ApplyExpiryPrices(TQuery& q, const TParam& p, int t);
// Price by expiry switched on for all targets needs its rules: raises
// "Не заданы условия по сроку годности " when DF_VALUE is empty.
void CheckExpiryConditions(const TParam& p);
// ",<expression>" of the preorder quantity from PZAK_QNT and DEF_PZAK_QNT.
std::string PreorderQuantityExpression(const TParam& p);
// USEPZAK, PZAK and the supplier macros of a form query.
void ApplyPreorderMacros(TQuery& q, const TParam& p);
// SUPPLIERLIST_From and SUPPLIERLIST (by MacroByName) when the supplier
// list is in use and preorder is on.
void SetSupplierMacros(TQuery& q, const TParam& p);
// The preorder part of the stock-and-preorder queries (СправМедика, 009,
// Типовая): price-list goods when preorder is on for target t, nothing
// otherwise; and the property filters of both parts.
void SetClientPreorder(TQuery& q, const TParam& p, int t);

}  // namespace qen
