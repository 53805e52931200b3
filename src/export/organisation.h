#pragma once
// Rows of the chain's own installation that several exporters read: the
// node of a department and the organisation row.
#include <cstdint>
#include <string>

namespace qen {

class TDbConnection;

// The node id of a department as text (qrGetNode); empty when the
// department has no row. The query is closed again in every case.
std::string GetDepartmentNode(TDbConnection& db, int64_t dep_id);

// The one row of ORGANIZATION (qrPref); zeros where a value is null or the
// table is empty.
struct TOrganisation {
  int64_t SysVerNo = 0;
  int64_t PredId = 0;
  int64_t NodeId = 0;
  int64_t GvRegionId = 0;
};
TOrganisation ReadOrganisation(TDbConnection& db);

}  // namespace qen
