// Text columns of any character set in the pharmacy database: a character
// that the files' code pages cannot hold must not stop the query, and the
// files get "?" for it, while Windows-1251 text arrives byte for byte as it
// always did (fixed-length values padded to their declared length included).
#include <gtest/gtest.h>

#include <memory>

#include "core/codepage.h"
#include "db/connection.h"
#include "db/fb_test_db.h"
#include "db/query.h"
#include "export/text_writer.h"
#include "support/test_support.h"

namespace qen {
namespace {

using test::ScratchDb;

// U+1F48A (pill) and U+836F (the CJK character for medicine).
const std::string kPill = "\xF0\x9F\x92\x8A";
const std::string kCjk = "\xE8\x8D\xAF";

class CharsetDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = test::TestServerFromEnv(&why_);
    if (!server) return;
    server_ = std::make_unique<test::FbTestServer>(*server);
    db_ = std::make_unique<ScratchDb>(*server);
    for (const std::string& sql : {
             std::string("create table ORGANIZATION (SYSVERNO integer)"),
             std::string("insert into ORGANIZATION values (7)"),
             std::string("create table GOODS (ID integer, NAME_U varchar(40) character set UTF8,"
                         " CODE_U char(6) character set UTF8, NAME_W varchar(40), CODE_W char(6),"
                         " NOTE_U blob sub_type 1 character set UTF8, NOTE_W blob sub_type 1)"),
             "insert into GOODS values (1, 'Аспирин " + kPill + " " + kCjk + "', 'Я" + kCjk + "', 'Аспирин №1 «Бс»',"
             " 'Яб', 'Блоб " + kPill + "', 'Блоб №2')",
             // A byte that Windows-1251 leaves undefined, as an old program may have stored it.
             std::string("insert into GOODS (ID, NAME_W, CODE_W) values (2, cast(x'41984298' as varchar(4) character"
                         " set octets), cast(x'4198' as varchar(2) character set octets))"),
         })
      db_->Execute(sql);
  }
  static void TearDownTestSuite() {
    db_.reset();
    server_.reset();
  }

  void SetUp() override {
    if (!server_) FAIL() << why_;
    install_.WriteAnsi("QenDB.ini", "[Db]\nServer=" + server_->server + "\nPort=" + server_->port +
                                        "\nPath=" + db_->path() + "\n");
    connect_.OpenDB(server_->user, server_->password, "");
  }

  test::TestInstall install_;
  TDbConnection connect_;
  TQuery q_{connect_, "qrGoods"};

  static std::unique_ptr<test::FbTestServer> server_;
  static std::unique_ptr<ScratchDb> db_;
  static std::string why_;
};

std::unique_ptr<test::FbTestServer> CharsetDbTest::server_;
std::unique_ptr<ScratchDb> CharsetDbTest::db_;
std::string CharsetDbTest::why_;

TEST_F(CharsetDbTest, CharactersOutsideTheCodePageReachTheFilesAsQuestionMarks) {
  q_.SetSQL("select g.*, 'Литерал' as LIT from GOODS g where g.ID = :ID");
  q_.ParamByName("ID").SetInt(1);
  q_.Open();
  ASSERT_FALSE(q_.Eof());

  struct Case {
    const char* field;
    std::string text;    // as the program holds it
    std::string ansi;    // as a Windows-1251 file gets it
  } cases[] = {
      {"NAME_U", "Аспирин " + kPill + " " + kCjk, Utf8ToCp1251("Аспирин") + " ? ?"},
      {"CODE_U", "Я" + kCjk + "    ", "\xDF?    "},  // padded to 6 characters, not to 24 bytes
      {"NAME_W", "Аспирин №1 «Бс»", Utf8ToCp1251("Аспирин №1 «Бс»")},
      {"CODE_W", "Яб    ", "\xDF\xE1    "},
      {"NOTE_U", "Блоб " + kPill, Utf8ToCp1251("Блоб") + " ?"},
      {"NOTE_W", "Блоб №2", Utf8ToCp1251("Блоб №2")},
      {"LIT", "Литерал", Utf8ToCp1251("Литерал")},
  };
  const std::string path = install_.dir() + "goods.txt";
  {
    TTextFileWriter out(path);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.field);
      EXPECT_EQ(q_.FieldByName(c.field).text_value(), c.text);
      out.WriteLine(q_.FieldByName(c.field).text_value());
    }
    out.Close();
  }
  std::string expected;
  for (const auto& c : cases) expected += c.ansi + "\r\n";
  EXPECT_EQ(test::ReadFile(path), expected);
  // Declared lengths in characters, whatever the bytes on the wire.
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("CODE_U")).Length, 6u);
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("CODE_W")).Length, 6u);
}

TEST_F(CharsetDbTest, BytesWindows1251LeavesUndefinedStayQuestionMarks) {
  q_.SetSQL("select NAME_W, CODE_W from GOODS where ID = 2");
  q_.Open();
  const std::string undefined = "\xEF\xBF\xBD";  // U+FFFD, as the program's own conversion gives it
  EXPECT_EQ(q_.FieldByName("NAME_W").text_value(), "A" + undefined + "B" + undefined);
  EXPECT_EQ(q_.FieldByName("CODE_W").text_value(), "A" + undefined + "    ");
  EXPECT_EQ(Utf8ToCp1251(q_.FieldByName("NAME_W").text_value()), "A?B?");
}

TEST_F(CharsetDbTest, TextOutsideTheCodePageGoesToTheServerWhole) {
  q_.SetSQL("select count(*) as N, max(ID) as ID from GOODS where NAME_U = :NAME and NAME_U like '%" + kCjk + "'");
  q_.ParamByName("NAME").SetText("Аспирин " + kPill + " " + kCjk);
  q_.Open();
  EXPECT_EQ(q_.FieldByName("N").AsInt(), 1);

  // A parameter as long as a WIN1251 column allows still fits it.
  q_.SetSQL("select count(*) as N from GOODS where CODE_W = :CODE");
  q_.ParamByName("CODE").SetText("Яб");
  q_.Open();
  EXPECT_EQ(q_.FieldByName("N").AsInt(), 1);
}

}  // namespace
}  // namespace qen
