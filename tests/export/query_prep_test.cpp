// Department filters, property filters, price rules by expiry and preorder
// fragments as they land in a query text; no server needed.
#include <gtest/gtest.h>

#include "core/error.h"
#include "core/log.h"
#include "db/connection.h"
#include "db/query.h"
#include "export/query_prep.h"
#include "support/test_support.h"

using namespace qen;

namespace {

// The tests put a template with & macros into q_, set fields of p_ where needed, call the helper
// under test and compare the text or macro values that come out.
class QueryPrepTest : public ::testing::Test {
 protected:
  test::TestInstall inst_;
  TDbConnection connect_;
  // Built from connect_, so it has to stay declared after it: members are initialised in
  // declaration order.
  TQuery q_{connect_, "qrTest"};
  TParam p_;
  // inst_ already exists here, so the log goes to this test's own installation, where the expiry
  // tests read it back.
  void SetUp() override { TLogger::Init(3, false); }
};

}  // namespace

TEST_F(QueryPrepTest, DepartmentListsAreJoinedAndChecked) {
  EXPECT_EQ(JoinDepartments(13, {"12", "15", "31"}), "12,15,31");
  EXPECT_EQ(JoinDepartments(13, {"7"}), "7");
  EXPECT_EQ(JoinDepartments(13, {}), "");
  try {
    // The empty item survives the join as two commas, and the error quotes the whole joined list;
    // 13 serves to name the setting, 2Gis_CLIENTS.
    JoinDepartments(13, {"1", "", "3"});
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "Недопустимое значение параметра 2Gis_CLIENTS : \"1,,3\". Ожидается список целых чисел через запятую");
  }
  q_.SetSQL("select 1 from stock st where 1=1 &SDEPS");
  SetDepartmentClause(q_, "1,2");
  EXPECT_EQ(q_.FinalSQL(), "select 1 from stock st where 1=1  and st.dep_id in (1,2)");
  SetDepartmentClause(q_, "");
  EXPECT_EQ(q_.FinalSQL(), "select 1 from stock st where 1=1 ");
}

TEST_F(QueryPrepTest, PropertyFilters) {
  // EXCLUDEPROPS is also the start of EXCLUDEPROPSZ, so macro names have to be matched whole. The
  // three blanks expected below are the ones before each macro.
  q_.SetSQL("x &EXCLUDEPROPS &INCLUDEPROPS &EXCLUDEPROPSZ");
  SetExcludeProps(q_, p_);  // empty setting: nothing assigned
  SetIncludeProps(q_, p_, 19);
  EXPECT_EQ(q_.FinalSQL(), "x   ");
  p_.ExCludeProps = "4,5";
  p_.Targets[19].IDPropSite = "5,7";
  p_.DEF_PZAK_QNT = 1;
  // The alias given here replaces mp1 inside the subquery. The preorder form below fills
  // EXCLUDEPROPSZ and ties to cp.med_id, not st.med_id.
  SetExcludeProps(q_, p_, "mp2");
  SetIncludeProps(q_, p_, 19);
  SetExcludePropsPreorder(q_, p_);
  EXPECT_EQ(q_.FinalSQL(),
            "x  and ( not exists (select mp2.prop_id from medprops mp2 where mp2.med_id=st.med_id and mp2.prop_id in "
            "(4,5)))  and ( exists (select mp1.prop_id from medprops mp1 where mp1.med_id=st.med_id and mp1.prop_id in "
            "(5,7)))  and ( not exists (select mp1.prop_id from medprops mp1 where mp1.med_id=cp.med_id and "
            "mp1.prop_id in (4,5)))");
  p_.ExCludeProps = "4) or (1=1";
  EXPECT_THROW(SetExcludeProps(q_, p_), Error);
}

TEST_F(QueryPrepTest, ExpiryRulesLastLineTestedFirst) {
  q_.SetSQL("COALESCE( &FD_LINES prd.dprice &FD_BRD ,i.rprice) where m > :MONTH_SROKGODN");
  p_.DiscFitDateOnAll = true;
  p_.Targets[19].DiscFitDateOn = true;
  // Each line is months=percent. A lot with 4 months left meets <6 and gets the 5 percent formula;
  // with 8 months left both tests fail and the price in the template applies.
  p_.DF_VALUE = {"3=10", "6=5"};
  p_.MONTH_COUNT_SROKGODN = 0;
  ApplyExpiryPrices(q_, p_, 19);
  EXPECT_EQ(q_.MacroByName("FD_LINES").value(),
            "IIF(DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))<6,(i.sprice+IIF(mp.med_id IS "
            "NOT NULL, i.vprice, i.sprice)*(5)/100)*(1+i.nds/100)+i.akcize,"
            "IIF(DATEDIFF(MONTH,CURRENT_DATE, coalesce(I.VALID_DATE,current_date+500))<3,(i.sprice+IIF(mp.med_id IS "
            "NOT NULL, i.vprice, i.sprice)*(10)/100)*(1+i.nds/100)+i.akcize,");
  // One bracket for each of the two IIFs opened in FD_LINES; another count would leave the SQL
  // unbalanced.
  EXPECT_EQ(q_.MacroByName("FD_BRD").value(), "))");
  // The parameter is the setting minus one because the template compares with >: for whole months,
  // m > -1 equals m >= 0.
  EXPECT_EQ(q_.ParamByName("MONTH_SROKGODN").value().AsInt(), -1);
  EXPECT_NE(inst_.ReadLog().find("   Режим пересчета по сроку годности ВКЛ\r\n"), std::string::npos);
}

TEST_F(QueryPrepTest, ExpiryModeOffAndErrors) {
  q_.SetSQL("x &FD_LINES y &FD_BRD where m > :MONTH_SROKGODN");
  p_.MONTH_COUNT_SROKGODN = 3;
  ApplyExpiryPrices(q_, p_, 0);  // all switched off: nothing logged, cut-off still set
  EXPECT_EQ(q_.FinalSQL(), "x  y  where m > ?");
  EXPECT_EQ(q_.ParamByName("MONTH_SROKGODN").value().AsInt(), 2);
  // Checked before the next call, whose OFF line would also match this text.
  EXPECT_EQ(inst_.ReadLog().find("Режим пересчета"), std::string::npos);

  p_.DiscFitDateOnAll = true;  // the target's own switch is off
  ApplyExpiryPrices(q_, p_, 0);
  EXPECT_NE(inst_.ReadLog().find("   Режим пересчета по сроку годности ОТКЛ\r\n"), std::string::npos);
  EXPECT_EQ(q_.MacroByName("FD_LINES").value(), "");

  p_.Targets[0].DiscFitDateOn = true;
  try {
    ApplyExpiryPrices(q_, p_, 0);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Не заданы условия по сроку годности ");
  }
  try {
    // Target 13 throws although its own switch was never set here; target 0 in that state just
    // logged OFF.
    ApplyExpiryPrices(q_, p_, 13);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Не указан параметр для пересчета цены по сроку годности");
  }
  p_.DF_VALUE = {"3=10)+(1"};
  EXPECT_THROW(ApplyExpiryPrices(q_, p_, 0), Error);
}

TEST_F(QueryPrepTest, PreorderQuantityAndMacros) {
  p_.DEF_PZAK_QNT = 1;
  p_.PZAK_QNT = {"100=5", "500=2"};
  // Unlike the expiry rules, the first line is tested first, with a strict <: a lowest price of 80
  // gives 5, 300 gives 2, and 500 gives the default 1.
  EXPECT_EQ(PreorderQuantityExpression(p_), ",IIF(min(cp.rprice)<100,5,IIF(min(cp.rprice)<500,2,1))");
  p_.PZAK_QNT.clear();
  p_.DEF_PZAK_QNT = 3;
  EXPECT_EQ(PreorderQuantityExpression(p_), ",3");

  q_.SetSQL("select x &PZAK from cli_price cp &SUPPLIERLIST_From where 1=1 &USEPZAK &SUPPLIERLIST");
  p_.USE_SUPPLIER_LIST = true;
  p_.PZAK_SUPPLIER_List = "5,7";
  ApplyPreorderMacros(q_, p_);
  EXPECT_EQ(q_.FinalSQL(),
            "select x ,3 from cli_price cp  left outer join plist pl on pl.plid=cp.plid  where 1=1   and "
            "pl.supplier_id in (5,7)");
  // A default of 0 turns preorder off: 1=0 makes the query return no rows, and the supplier join
  // and filter go away although their settings are still on.
  p_.DEF_PZAK_QNT = 0;
  q_.SetSQL("select x &PZAK from cli_price cp &SUPPLIERLIST_From where 1=1 &USEPZAK &SUPPLIERLIST");
  ApplyPreorderMacros(q_, p_);
  EXPECT_EQ(q_.FinalSQL(), "select x  from cli_price cp  where 1=1  and 1=0 ");
}
