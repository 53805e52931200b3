/*
 * Reads single rows of installation data, each through a local query that is closed when the
 * function returns or raises.
 */
#include "export/organisation.h"

#include "db/query.h"
#include "db/query_texts.h"

namespace qen {
namespace {

const char* const kSqlGetNode = QueryText("common", "qrGetNode");

const char* const kSqlPref = QueryText("common", "qrPref");

}  // namespace

std::string GetDepartmentNode(TDbConnection& db, int64_t dep_id) {
  TQuery q(db, "qrGetNode");  // closed with the object, also on an error
  q.SetSQL(kSqlGetNode);
  q.ParamByName("DEP_ID").SetInt(dep_id);
  q.Open();
  // The text is copied out before q is destroyed; only the first row is used.
  return q.Eof() ? std::string() : q.FieldByName("NODE_ID").AsText();
}

TOrganisation ReadOrganisation(TDbConnection& db) {
  TQuery q(db, "qrPref");
  q.SetSQL(kSqlPref);
  q.Open();
  TOrganisation org;
  // Without a row the struct's default zeros are returned, so callers cannot tell an empty table
  // from a row of zeros.
  if (q.Eof()) return org;
  org.SysVerNo = q.FieldByName("SYSVERNO").AsInt();
  org.PredId = q.FieldByName("PRED_ID").AsInt();
  org.NodeId = q.FieldByName("NODE_ID").AsInt();
  org.GvRegionId = q.FieldByName("GV_REGION_ID").AsInt();
  return org;
}

}  // namespace qen
