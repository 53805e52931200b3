// The faster statements of sql/ against the statements they replace
// (sql/reference/): on generated pharmacy databases, with the macros and
// parameters the exporters give them, both must return the same columns and
// the same rows in the same order, compared as the field texts the program
// writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/settings.h"
#include "config/targets.h"
#include "core/format.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "export/query_prep.h"
#include "exporters/pharmacy_db.h"
#include "support/test_support.h"

namespace qen {
namespace {

// One step of a linear congruential generator into r (0 <= r < range).
std::string Draw(const std::string& r, int range) {
  return "x = mod(x * 1103515245 + 12345, 2147483648); " + r + " = mod(x / 65536, " + std::to_string(range) +
         ");\n";
}

// A database whose rows break the easy rewrites: products of equal name and
// vendor (m, m + 40, m + 80), vendors and suppliers of equal name, many lots
// of one price, lots without expiry date, barcode, GTIN or price, a
// department whose node does not exist and stock of a department that does
// not exist, references to missing vendors, countries, kinds and receipts,
// stock rows whose product differs from their lot's, one lot in two
// departments, two codes of one product, receipts of equal suppliers' names
// and dates a century apart, and pack sizes (3, 7, 10, 40) whose quantities
// do not add exactly.
void FillDatabase(test::PharmacyDb& db, int seed) {
  db.Execute(
      "execute block as declare r varchar(63); declare c varchar(63); begin"
      " for select trim(rdb$relation_name), trim(rdb$constraint_name) from rdb$relation_constraints"
      " where rdb$constraint_type = 'FOREIGN KEY' into :r, :c do"
      " execute statement 'alter table ' || r || ' drop constraint ' || c; end");
  for (const char* sql : {
           "insert into COUNTRY values (1, 'Россия')", "insert into COUNTRY values (2, 'Индия')",
           "insert into COUNTRY values (3, 'Китай')",
           "insert into VENDOR values (1, 'Завод А', 1)", "insert into VENDOR values (2, 'Завод Б', 2)",
           "insert into VENDOR values (3, 'Завод А', 3)", "insert into VENDOR values (4, null, 1)",
           "insert into MEDKIND values (1, 'Таблетки')", "insert into MEDKIND values (2, 'Мазь')",
           "insert into TRADEKIND values (1, 'Раздел', null)", "insert into TRADEKIND values (2, 'Вид', 1)",
           "insert into TRADEKIND values (3, 'Вид', 1)",
           "insert into NODES values (1, 'Аптека 1', 'ул. Первая, 1')", "insert into NODES values (2, 'Аптека 2', null)",
           "insert into FIRMS values (1, 'Фирма')",
           "insert into DEPARTMENT values (1, 'Отдел 1', 1, 1)", "insert into DEPARTMENT values (2, 'Отдел 2', 1, 1)",
           "insert into DEPARTMENT values (3, 'Отдел 3', 2, 1)", "insert into DEPARTMENT values (4, 'Отдел 4', 2, null)",
           "insert into DEPARTMENT values (5, 'Отдел 5', 7, 1)",
           "insert into PARTNERS values (1, 'Поставщик А', null)", "insert into PARTNERS values (2, 'Поставщик Б', null)",
           "insert into PARTNERS values (3, 'Поставщик А', null)",
           "insert into ORGANIZATION (SYSVERNO, PRED_ID, NODE_ID, ORDER_NO_BEST_QTTY) values (1, 1, 1, 0)",
           "insert into PLIST (PLID, SUPPLIER_ID, PLDATE, ISACTIVE, PAYTYPE) values (1, 1, current_date, 1, 1)",
           "insert into PLIST (PLID, SUPPLIER_ID, PLDATE, ISACTIVE, PAYTYPE) values (2, 2, current_date, 1, 1)",
       })
    db.Execute(sql);
  for (int p : {16, 20, 50, 70}) db.Execute("insert into PROPS values (" + std::to_string(p) + ", 'Свойство', 2)");

  const int products = 120, lots = 2500;
  db.Execute(
      "execute block as declare x bigint = " + std::to_string(seed * 7919 + 17) +
      "; declare m integer; declare p integer; declare r integer; begin\n"
      "p = 1;\n"
      "while (p <= 12) do begin\n"
      "  insert into PARTIES (PART_ID, PARTNER_ID, DOCDATE) values (:p, mod(:p, 4) + 1,\n"
      "    iif(:p = 11, dateadd(-100 year to current_date - 150), current_date - :p * 30));\n"
      "  p = p + 1;\n"
      "end\n"
      "m = 1;\n"
      "while (m <= " + std::to_string(products) + ") do begin\n"
      "  insert into MEDICINE (MED_ID, MED_NAME, VENDOR_ID, COUNTRY_ID, KIND_ID, TK_ID, TKR_ID, VBARCODE)\n"
      "    values (:m, 'Товар ' || mod(:m, 40), mod(:m, 5) + 1, mod(:m, 4) + 1, mod(:m, 3) + 1,\n"
      "            iif(mod(:m, 4) = 0, null, mod(:m, 3) + 1), iif(mod(:m, 5) = 0, null, mod(:m, 4) + 1),\n"
      "            iif(mod(:m, 6) = 0, null, '46' || :m));\n"
      "  if (mod(:m, 3) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 16, 1);\n"
      "  if (mod(:m, 4) = 1) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM)\n"
      "    values (:m, 50, iif(mod(:m, 8) = 1, null, 10 + mod(:m, 7)));\n"
      "  if (mod(:m, 2) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 20, 1);\n"
      "  if (mod(:m, 9) = 0) then insert into MEDPROPS (MED_ID, PROP_ID, VAL_NUM) values (:m, 70, 1);\n"
      "  if (mod(:m, 3) <> 0) then insert into EXT_MED_MULTI values (:m, -13, 1300 + :m);\n"
      "  if (mod(:m, 10) = 1) then insert into EXT_MED_MULTI values (:m, -13, 900 + :m);\n"
      "  insert into EXT_MED_MULTI values (:m, -2, 200 + :m);\n"
      "  if (mod(:m, 5) = 0) then insert into DIS_RULE values (:m * 2, :m, null, 10);\n"
      "  if (mod(:m, 7) = 0) then insert into DIS_RULE values (:m * 2 + 1, :m, 1, 20);\n"
      "  if (mod(:m, 4) = 2) then insert into CLI_PRICE (PLID, MED_ID, RPRICE, SPRICE, PLQTTY, VALID_DATE)\n"
      "    values (mod(:m, 2) + 1, :m, 50 + mod(:m, 9), 40, 5, iif(mod(:m, 3) = 0, null, current_date + 400));\n"
      "  m = m + 1;\n"
      "end\n"
      "p = 1;\n"
      "while (p <= " + std::to_string(lots) + ") do begin\n" +
      Draw("m", products) +
      "  m = m + 1;\n" + Draw("r", 1000000) +
      "  insert into ITEMS (IID, MED_ID, PART_ID, DIVISOR, RPRICE, SPRICE, VPRICE, NDS, AKCIZE, VALID_DATE,\n"
      "                     IVBARCODE, GTIN, GOOD)\n"
      "    values (:p, :m, mod(:r, 13) + 1, decode(mod(:r / 13, 7), 0, 3, 1, 7, 2, 10, 3, 40, 1),\n"
      "            decode(mod(:r / 91, 6), 0, null, 1, 10.00, 2, 10.00, 3, 12.50, 4, 99.99, 7.35),\n"
      "            5.1234, 4.25, 10, 0,\n"
      "            decode(mod(:r / 546, 9), 0, null, 1, dateadd(-100 year to current_date + 30),\n"
      "                   current_date + mod(:r / 5, 1200) - 200),\n"
      "            decode(mod(:r / 4914, 4), 0, null, 1, '46' || :m, 2, 'X' || mod(:r, 3), '46' || :m),\n"
      "            iif(mod(:r, 3) = 0, null, '0' || mod(:r, 2)), mod(:r, 17) <> 0);\n" +
      Draw("r", 1000000) +
      "  insert into STOCK (IID, DEP_ID, MED_ID, QTTY)\n"
      "    values (:p, mod(:r, 6) + 1, iif(mod(:r / 6, 50) = 0, mod(:m, 120) + 1, :m),\n"
      "            decode(mod(:r / 300, 10), 0, 0, 1, -3, mod(:r / 3000, 50) + 1));\n"
      "  if (mod(:p, 7) = 0) then insert into STOCK (IID, DEP_ID, MED_ID, QTTY)\n"
      "    values (:p, mod(:r + 1, 6) + 1, :m, mod(:r, 23) + 1);\n"
      "  p = p + 1;\n"
      "end\n"
      "end");
}

// The settings a run takes the macros and parameters from: the discount
// price and no filters, then the retail price, both property filters, the
// prices by expiry with a cut-off, and the preorder rows.
std::vector<TParam> SettingsCases() {
  std::vector<TParam> cases(2);
  for (auto& p : cases) p.PricePropId = 50;
  TParam& on = cases[1];
  on.ExCludeProps = "70";
  on.DiscFitDateOnAll = true;
  on.DF_VALUE = {"6=10", "12=5"};
  on.MONTH_COUNT_SROKGODN = 2;
  on.DEF_PZAK_QNT = 3;
  on.PZAK_QNT = {"55=2"};
  for (auto& t : on.Targets) {
    t.DiscOff = true;
    t.IDPropSite = "20";
    t.DiscFitDateOn = true;
    t.PZAKOn = true;
  }
  return cases;
}

using Prepare = std::function<void(TQuery&, const TParam&, int t, const std::string& departments)>;

void DiscountPrice(TQuery& q, const TParam& p, int t, const std::string& price_min, const std::string& price_dis) {
  if (p.Targets[t].DiscOff) {
    q.MacroByName("PRICE").SetValue(price_min);
    q.MacroByName("FPRICE").Clear();
  } else {
    q.MacroByName("PRICE").SetValue(price_dis);
    q.MacroByName("FPRICE").SetValue(" left outer join PR_DIS_CALC_DPRICE(ST.IID, null, ST.DEP_ID) PRD on 1 = 1 ");
  }
}

// The stock of the departments with the prices by expiry, and the preorder
// offers of goods none of them holds.
void ClientPreorder(TQuery& q, const TParam& p, int t, const std::string& deps) {
  ApplyExpiryPrices(q, p, t);
  q.ParamByName("PROP_ID").SetInt(p.PricePropId);
  SetClientPreorder(q, p, t);
  q.MacroByName("SDEPS").SetValue(deps);
}

struct StatementCase {
  const char* code;
  const char* name;
  std::vector<std::string> departments;
  Prepare prepare;
};

const std::vector<StatementCase>& StatementCases() {
  static const std::vector<StatementCase> cases = {
      {"2Gis", "qr2Gis", {"", "1,3,5,6"},
       [](TQuery& q, const TParam& p, int t, const std::string& deps) {
         DiscountPrice(q, p, t, " ,min(I.RPRICE) as RPRICE ", ", min(PRD.DPRICE) as RPRICE ");
         SetDepartmentClause(q, deps);
         SetExcludeProps(q, p);
       }},
      {"LekVApteke", "qrLekVApteke", {"1,2,3,4,5,6", "1,4"},
       [](TQuery& q, const TParam& p, int t, const std::string& deps) {
         DiscountPrice(q, p, t, " min(I.RPRICE) over(partition by MED.MED_ID) as RPRICE, ",
                       " min(PRD.DPRICE) over(partition by MED.MED_ID) as RPRICE, ");
         SetIncludeProps(q, p, t);
         SetExcludeProps(q, p, "mp2");
         q.MacroByName("SDEPS").SetValue("ST.DEP_ID in(" + deps + ")");
       }},
      {"S009", "qrS009", {"1,2,3,4,5,6", "1,4"}, ClientPreorder},
      {"APT_RU", "qrAPT_RU", {"1,2,3,4,5,6", "2,3"},
       [](TQuery& q, const TParam& p, int t, const std::string& deps) {
         q.MacroByName("SDEPS").SetValue(deps);
         SetExcludeProps(q, p, "mp1");
         ApplyExpiryPrices(q, p, t);
       }},
      {"Standart", "qrStandart", {"1,2,3,4,5,6", "2,3"}, ClientPreorder},
  };
  return cases;
}

// The statement `name` of sql/reference/<code>.sql, fragments put in.
std::string ReferenceText(const std::string& code, const std::string& name) {
  auto texts = ParseQueryFile(code, test::ReadFile(std::string(QEN_SOURCE_DIR) + "/sql/reference/" + code + ".sql"));
  std::vector<QueryTextEntry> fragments;
  for (const auto& f : EmbeddedQueryFiles())
    if (f.name == "fragments") fragments = ParseQueryFile(f.name, f.bytes);
  IncludeFragments(texts, fragments);
  for (const auto& t : texts)
    if (t.name == name) return t.text;
  ADD_FAILURE() << "no " << name << " in sql/reference/" << code << ".sql";
  return {};
}

// A value as the writers see it: its kind and text, and a number also with
// the two and three decimals the number formats of the files round to.
std::string Cell(const Value& v) {
  std::string cell = std::to_string(static_cast<int>(v.kind())) + ":" + v.AsText();
  if (v.IsNumber())
    cell += "|" + PatternText(v, "0.00") + "|" + PatternText(v, "0.000");
  return cell;
}

struct Result {
  std::vector<std::string> columns;  // name, type, length, scale, character set
  std::vector<std::string> rows;  // cells joined by " ; "
};

Result RunStatement(TDbConnection& connection, const std::string& sql, const StatementCase& c, const TParam& p,
           const std::string& departments) {
  TQuery q(connection, c.name);
  q.SetSQL(sql);
  c.prepare(q, p, FindTargetByCode(c.code), departments);
  q.Open();
  Result r;
  // Names and what the writers see of a column's type (a DBF field's width
  // and decimals come from it).
  for (int i = 0; i < q.FieldCount(); ++i) {
    const TFieldDef& f = q.FieldDef(i);
    r.columns.push_back(f.Name + " " + std::to_string(f.SqlType) + "/" + std::to_string(f.Length) + "/" +
                        std::to_string(f.Scale) + "/" + std::to_string(f.CharSet));
  }
  for (; !q.Eof(); q.Next()) {
    std::string row;
    for (int i = 0; i < q.FieldCount(); ++i) row += (i ? " ; " : "") + Cell(q.Field(i));
    r.rows.push_back(row);
  }
  return r;
}

TEST(StatementEquivalence, FastStatementsReturnWhatTheReferenceReturns) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::unique_ptr<test::PharmacyDb> db;
    try {
      db = std::make_unique<test::PharmacyDb>();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    FillDatabase(*db, seed);
    std::string why;
    auto server = test::TestServerFromEnv(&why);
    ASSERT_TRUE(server) << why;
    test::TestInstall install;
    install.WriteAnsi("QenDB.ini", "[Db]\nServer=" + server->server + "\nPort=" + server->port +
                                       "\nPath=" + std::getenv("QEN_TEST_FB_PATH") + "\n");
    TDbConnection connection;
    connection.OpenDB(server->user, server->password, "");

    const auto settings = SettingsCases();
    for (const auto& c : StatementCases()) {
      const std::string reference = ReferenceText(c.code, c.name);
      for (size_t s = 0; s < settings.size(); ++s) {
        for (const auto& deps : c.departments) {
          SCOPED_TRACE(std::string(c.code) + ", settings " + std::to_string(s) + ", departments '" + deps + "'");
          const Result want = RunStatement(connection, reference, c, settings[s], deps);
          const Result got = RunStatement(connection, QueryText(c.code, c.name), c, settings[s], deps);
          EXPECT_EQ(got.columns, want.columns);
          EXPECT_GT(want.rows.size(), 10u);
          ASSERT_EQ(got.rows.size(), want.rows.size());
          for (size_t i = 0; i < want.rows.size(); ++i)
            ASSERT_EQ(got.rows[i], want.rows[i]) << "row " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qen
