#pragma once
// Small routines of the main form that several exporters call: the node of
// a department, a number written with its field's own decimals, and the
// organisation row of the installation.
#include <cstdint>
#include <string>

namespace qen {

class TdmConnect;
class TQuery;
struct TParam;

// The node id of a department as text (qrGetNode); empty when the
// department has no row. The query is closed again in every case.
std::string GetDepartmentNode(TdmConnect& db, int64_t dep_id);

// Field i of the current row as a number with as many decimals as the
// field declares (its scale), the decimal separator replaced by
// decimal_char: a numeric(15,3) holding 2.5 gives 2.500 with '.'.
std::string FormatFieldDecimals(const TQuery& q, int i, char decimal_char);

// The one row of ORGANIZATION (qrPref); zeros where a value is null or the
// table is empty.
struct TOrganisation {
  int64_t SysVerNo = 0;
  int64_t PredId = 0;
  int64_t NodeId = 0;
  int64_t GvRegionId = 0;
};
TOrganisation ReadOrganisation(TdmConnect& db);

// Price by expiry switched on for all targets needs its rules: raises
// "Не заданы условия по сроку годности " when DF_VALUE is empty.
void CheckExpiryConditions(const TParam& p);

}  // namespace qen
