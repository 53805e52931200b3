// Macros and parameters of a query text; no server needed.
#include <gtest/gtest.h>

#include "core/error.h"
#include "db/connection.h"
#include "db/query.h"

namespace qen {
namespace {

// connect_ is never opened, so the tests reach only what TQuery does with its text. It is declared
// before q_ because q_ is built from it; members are destroyed in reverse order, so the connection
// outlives the query.
class QueryTextTest : public ::testing::Test {
 protected:
  TDbConnection connect_;
  TQuery q_{connect_, "qrTest"};
};

TEST_F(QueryTextTest, MacrosAreFoundInAnyCaseAndPutIntoTheText) {
  q_.SetSQL("select * from stock st where st.dep_id in (&SDepId) &EXCLUDEPROPS and x = 1");
  ASSERT_EQ(q_.Macros().size(), 2u);
  // Both macros start empty and only the marker itself is cut out, so the blanks on either side of
  // &EXCLUDEPROPS remain as two.
  EXPECT_EQ(q_.FinalSQL(), "select * from stock st where st.dep_id in ()  and x = 1");

  ASSERT_NE(q_.FindMacro("SDEPID"), nullptr);
  // Addresses are compared: two spellings must lead to the same macro object, not to equal copies.
  EXPECT_EQ(q_.FindMacro("sdepid"), &q_.MacroByName("SDepId"));
  q_.MacroByName("SDEPID").SetValue("1,2");
  SetMacroIfExists(q_, "excludeprops", " and 1=0");
  // An unknown name is ignored here, whereas MacroByName throws for it and FindMacro returns null.
  SetMacroIfExists(q_, "NOSUCH", "boom");
  EXPECT_EQ(q_.FinalSQL(), "select * from stock st where st.dep_id in (1,2)  and 1=0 and x = 1");

  q_.MacroByName("ExcludeProps").Clear();
  EXPECT_EQ(q_.FinalSQL(), "select * from stock st where st.dep_id in (1,2)  and x = 1");
  EXPECT_EQ(q_.FindMacro("NOSUCH"), nullptr);
  EXPECT_THROW(q_.MacroByName("NOSUCH"), Error);
}

TEST_F(QueryTextTest, LiteralsAndCommentsAreLeftAlone) {
  q_.SetSQL(
      "select '&A :b', \"&C:d\", fdt(x, 'dd.mm.yyyy hh:nn') -- &E :f\n"
      "/* &G :h */ from t where a = :P and b = '' || &M || ''''");
  // Only &M stands outside quotes and comments. The '' before it is an empty literal and the ''''
  // after it holds one escaped quote; neither may leave the scan inside a string.
  ASSERT_EQ(q_.Macros().size(), 1u);
  EXPECT_EQ(q_.Macros()[0]->Name(), "M");
  EXPECT_EQ(q_.ParamNames(), std::vector<std::string>{"P"});
  q_.MacroByName("M").SetValue(":Q");  // a macro value may bring its own parameter
  EXPECT_EQ(q_.FinalSQL(),
            "select '&A :b', \"&C:d\", fdt(x, 'dd.mm.yyyy hh:nn') -- &E :f\n"
            "/* &G :h */ from t where a = ? and b = '' || ? || ''''");
  EXPECT_EQ(q_.ParamNames(), (std::vector<std::string>{"P", "Q"}));
}

TEST_F(QueryTextTest, RepeatedParameterIsOneParameter) {
  q_.SetSQL("select :Dep_Id, :prop_id from t where a = :DEP_ID or b = :dep_id");
  EXPECT_EQ(q_.FinalSQL(), "select ?, ? from t where a = ? or b = ?");
  // Four placeholders but two names: the first spelling, Dep_Id, is kept for all three uses.
  EXPECT_EQ(q_.ParamNames(), (std::vector<std::string>{"Dep_Id", "prop_id"}));
  EXPECT_EQ(q_.FindParam("dep_id"), &q_.ParamByName("DEP_ID"));
  EXPECT_EQ(q_.FindParam("MONTH_SROKGODN"), nullptr);
  EXPECT_THROW(q_.ParamByName("MONTH_SROKGODN"), Error);
}

TEST_F(QueryTextTest, ParameterValuesSurviveMacroChangesButNotANewText) {
  q_.SetSQL("select * from t where a = :A &WHERE");
  q_.ParamByName("A").SetInt(5);
  q_.MacroByName("WHERE").SetValue(" and b = :B");
  q_.ParamByName("B").SetText("x");
  q_.MacroByName("WHERE").SetValue(" and c = 1");
  // B came from the macro's former value and goes with it, while A, present in both texts, keeps
  // its 5.
  EXPECT_EQ(q_.FindParam("B"), nullptr);
  EXPECT_EQ(q_.ParamByName("A").value().AsInt(), 5);

  q_.SetSQL("select * from t where a = :A");
  EXPECT_TRUE(q_.ParamByName("A").value().IsNull());
}

TEST_F(QueryTextTest, EveryRunStartsFromTheFormValues) {
  q_.SetFormMacro("SDEPS", "-1");
  q_.SetSQL("select * from stock st where st.dep_id in (&SDEPS) &FD_LINES");
  EXPECT_EQ(q_.MacroByName("sdeps").value(), "-1");
  q_.MacroByName("SDEPS").SetValue("3,4");
  q_.MacroByName("FD_LINES").SetValue("IIF(...)");
  q_.ResetToForm();
  // SDEPS has a form value to return to; FD_LINES has none yet and becomes empty.
  EXPECT_EQ(q_.MacroByName("SDEPS").value(), "-1");
  EXPECT_EQ(q_.MacroByName("FD_LINES").value(), "");
  // A form value given after the text applies at once and on reset.
  q_.SetFormMacro("fd_lines", "x");
  EXPECT_EQ(q_.MacroByName("FD_LINES").value(), "x");
}

TEST_F(QueryTextTest, OpeningWithoutConnectionFails) {
  q_.SetSQL("select 1 from rdb$database");
  EXPECT_THROW(q_.Open(), Error);
  // A failed Open must leave the query closed and at its end, so a loop on Eof would run no
  // rounds.
  EXPECT_FALSE(q_.Active());
  EXPECT_TRUE(q_.Eof());
  EXPECT_TRUE(q_.IsEmpty());
}

}  // namespace
}  // namespace qen
