#pragma once
// A pharmacy database of a test's own on the test Firebird server: the
// fixture schema without its data, for rows the shared fixture does not
// have (tens of thousands of products, fractional pack quantities). While
// the object lives, export harnesses created after it connect to it.
#include <memory>
#include <string>

#include "db/fb_test_db.h"
#include "support/test_support.h"

namespace qen::test {

class PharmacyDb {
 public:
  // Creates the database from tests/fixtures/schema.sql; raises when the
  // test server is not set up.
  PharmacyDb();
  void Execute(const std::string& sql) { db_->Execute(sql); }
  // The statements of an isql script of tests/fixtures, e.g. "data.sql".
  void ExecuteFixture(const std::string& name);
  // Country, vendor, product kind, node, firm and supplier 1, which every
  // product, department and lot needs, and the given departments.
  void AddBasics(const std::string& departments);

 private:
  std::unique_ptr<ScratchDb> db_;
  std::unique_ptr<ScopedEnv> path_env_;
};

}  // namespace qen::test
