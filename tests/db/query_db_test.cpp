// Queries against the Firebird test server: values of every column type,
// parameters, streaming, macro changes, the wording of errors and text of
// any character set.
#include <gtest/gtest.h>

#include <memory>

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/process_info.h"
#include "db/connection.h"
#include "db/dberror.h"
#include "db/fb_test_db.h"
#include "db/query.h"
#include "formats/text_writer.h"
#include "support/test_support.h"

namespace qen {
namespace {

using test::ScratchDb;

// U+1F48A (pill) and U+836F (the CJK character for medicine).
const std::string kPill = "\xF0\x9F\x92\x8A";
const std::string kCjk = "\xE8\x8D\xAF";

// One scratch database serves the whole suite, and the tests only read from it, so their order
// does not matter. Each test gets its own install folder, connection and query. connect_ must stay
// declared before q_: the query is built on the connection and has to be destroyed first.
class QueryDbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto server = test::TestServerFromEnv(&why_);
    // Without a server the suite creates nothing; server_ stays null and SetUp fails each test
    // with the reason in why_.
    if (!server) return;
    server_ = std::make_unique<test::FbTestServer>(*server);
    db_ = std::make_unique<ScratchDb>(*server);
    // Row 1 of TYPES fills every column, row 2 only TS and row 3 only the ID, which leaves nulls
    // of every type to read. P_STOCK hands out one row before it raises its exception, so the
    // error comes while rows are being fetched.
    for (const char* sql : {
             "create table ORGANIZATION (SYSVERNO integer)",
             "insert into ORGANIZATION values (7)",
             "create table TYPES (ID integer, N152 numeric(15,2), N154 numeric(15,4), N42 numeric(4,2),"
             " N92 numeric(9,2), D double precision, F float, I integer, B bigint, S smallint, DT date,"
             " TS timestamp, TM time, C char(5), V varchar(40), BL boolean, TXT blob sub_type 1,"
             " BIN blob sub_type 0, OCT char(3) character set octets)",
             "insert into TYPES values (1, 123.40, -0.0005, -12.34, 1234567.89, 1.5, 0.25, -7,"
             " 9007199254740993, 12, '2024-02-29', '2024-03-01 00:00:00', '13:14:15.5', 'ab',"
             " 'Аптека №1 «Здоровье»', true, 'Текст блоба', x'00FF41', x'00FF41')",
             "insert into TYPES (ID, TS) values (2, '2024-03-01 13:14:15.123')",
             "insert into TYPES (ID) values (3)",
             "create exception E_NO_STOCK 'Нет товара на складе!.'",
             "create procedure P_STOCK returns (X integer) as begin X = 1; suspend;"
             " exception E_NO_STOCK; end",
         })
      db_->Execute(sql);
    // Text in UTF8 and WIN1251 columns (the database's default).
    for (const std::string& sql : {
             // In row 2 the cast to octets keeps the server from converting the bytes: x'41984298'
             // is stored as "A", 0x98, "B", 0x98, although 0x98 has no character in Windows-1251.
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
    // Drops the database. When the suite was never set up both pointers are null and the resets do
    // nothing.
    db_.reset();
    server_.reset();
  }

  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on an unopened
    // connection.
    if (!server_) FAIL() << why_;
    // OpenDB below is given only the user and password, so the ini file has to be there first. Its
    // Path is the scratch database, not the fixture database named in the environment.
    install_.WriteAnsi("QenDB.ini", "[Db]\nServer=" + server_->server + "\nPort=" + server_->port +
                                        "\nPath=" + db_->path() + "\n");
    connect_.OpenDB(server_->user, server_->password, "");
  }

  test::TestInstall install_;  // keeps the log and QenDB.ini of the tests apart
  TDbConnection connect_;
  TQuery q_{connect_, "qrTest"};

  // Static, because SetUpTestSuite and TearDownTestSuite run without a fixture object.
  static std::unique_ptr<test::FbTestServer> server_;
  static std::unique_ptr<ScratchDb> db_;
  static std::string why_;
};

std::unique_ptr<test::FbTestServer> QueryDbTest::server_;
std::unique_ptr<ScratchDb> QueryDbTest::db_;
std::string QueryDbTest::why_;

TEST_F(QueryDbTest, ValuesOfEveryColumnType) {
  q_.SetSQL("select t.*, t.I as \"MixedCase\" from TYPES t where t.ID = :ID");
  q_.ParamByName("id").SetInt(1);
  q_.Open();
  ASSERT_FALSE(q_.Eof());

  // The expected texts use the program's own format: a decimal comma, no trailing zeros (123.40
  // gives "123,4"), no time part on a midnight timestamp and no fraction of a second.
  struct Case {
    const char* field;
    Value::Kind kind;
    const char* text;
  } cases[] = {
      {"N152", Value::Kind::Fixed, "123,4"},
      {"N154", Value::Kind::Fixed, "-0,0005"},
      {"N42", Value::Kind::Fixed, "-12,34"},
      {"N92", Value::Kind::Fixed, "1234567,89"},
      {"D", Value::Kind::Float, "1,5"},
      {"F", Value::Kind::Float, "0,25"},
      {"I", Value::Kind::Int, "-7"},
      {"B", Value::Kind::Int, "9007199254740993"},
      {"S", Value::Kind::Int, "12"},
      {"DT", Value::Kind::Date, "29.02.2024"},
      {"TS", Value::Kind::Timestamp, "01.03.2024"},
      {"TM", Value::Kind::Time, "13:14:15"},
      {"C", Value::Kind::Text, "ab   "},
      {"V", Value::Kind::Text, "Аптека №1 «Здоровье»"},
      {"BL", Value::Kind::Bool, "True"},
      {"TXT", Value::Kind::Text, "Текст блоба"},
      {"BIN", Value::Kind::Text, ""},  // raw bytes, compared below
      {"MixedCase", Value::Kind::Int, "-7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const Value& v = q_.FieldByName(c.field);
    EXPECT_EQ(v.kind(), c.kind);
    // The kind declared for the column must agree with the kind of the value read from it.
    EXPECT_EQ(q_.FieldDef(q_.FieldIndex(c.field)).Kind, c.kind);
    if (std::string(c.field) != "BIN") {
      EXPECT_EQ(v.AsText(), c.text);
    }
  }
  // The literal is split because "\xFFA" would be read as one hex escape, and the length 3 is
  // given because the first byte is a null.
  EXPECT_EQ(q_.FieldByName("BIN").text_value(), std::string("\0\xFF" "A", 3));
  EXPECT_EQ(q_.FieldByName("OCT").text_value(), std::string("\0\xFF" "A", 3));
  EXPECT_EQ(q_.FieldByName("N152").fixed(), (Fixed{12340, 2}));
  // The value is 2^53 + 1; a double would turn it into 9007199254740992.
  EXPECT_EQ(q_.FieldByName("B").int_value(), 9007199254740993LL);  // not through a double
  EXPECT_EQ(q_.FieldByName("TM").datetime_value().msec, 500);

  // Names as the server reports them; lookups in any case.
  EXPECT_EQ(q_.FieldName(0), "ID");
  // The quoted alias keeps its mixed case, and it comes last because it follows t.* in the select
  // list.
  EXPECT_EQ(q_.FieldName(q_.FieldCount() - 1), "MixedCase");
  EXPECT_EQ(q_.FieldIndex("n152"), 1);
  EXPECT_EQ(q_.FieldIndex("mixedcase"), q_.FieldCount() - 1);
  // An unknown name is answered in three ways: FieldIndex gives -1, FindField gives nullptr and
  // FieldByName throws.
  EXPECT_EQ(q_.FieldIndex("NOSUCH"), -1);
  EXPECT_EQ(q_.FindField("NOSUCH"), nullptr);
  EXPECT_THROW(q_.FieldByName("NOSUCH"), Error);
  // Declared types as the writers need them.
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("N152")).Scale, -2);
  // The declared scale is negative as Firebird reports it, -4 for numeric(15,4), while a Fixed
  // value carries its scale as a positive number.
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("N154")).Scale, -4);
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("C")).Length, 5u);
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("TXT")).SubType, 1);

  // A time of day stays on the timestamp; nulls are null in every type.
  q_.ParamByName("ID").SetInt(2);
  // Open on a query that is already open runs it again with the new parameter, without a Close in
  // between.
  q_.Open();
  EXPECT_EQ(q_.FieldByName("TS").AsText(), "01.03.2024 13:14:15");
  EXPECT_EQ(q_.FieldByName("TS").datetime_value().msec, 123);
  // Starts at 1 because ID is set in every row; TS is the one other column that row 2 fills.
  for (int i = 1; i < q_.FieldCount(); ++i) {
    if (q_.FieldName(i) != "TS") {
      EXPECT_TRUE(q_.Field(i).IsNull()) << q_.FieldName(i);
    }
  }
}

TEST_F(QueryDbTest, ParametersOfEveryKindReachTheServer) {
  q_.SetSQL(
      "select cast(:I as bigint) as I, cast(:F as double precision) as F, cast(:N as numeric(15,2)) as N,"
      " cast(:T as varchar(30)) as T, cast(:D as date) as D, cast(:TS as timestamp) as TS,"
      " cast(:B as boolean) as B, cast(:U as integer) as U,"
      " (select count(*) from TYPES where V = :T) as FOUND, cast(:i as bigint) + 1 as I1"
      " from rdb$database");
  q_.ParamByName("I").SetInt(9007199254740993LL);
  q_.ParamByName("F").SetDouble(2.5);
  // -12345 with scale 3 is -12.345; the cast to two decimals makes it -12.35.
  q_.ParamByName("N").SetValue(Value::Dec(-12345, 3));
  q_.ParamByName("T").SetText("Аптека №1 «Здоровье»");
  q_.ParamByName("D").SetDate(DateTime::FromDate(2024, 2, 29));
  q_.ParamByName("TS").SetDateTime(DateTime{2024, 3, 1, 13, 14, 15, 120});
  q_.ParamByName("B").SetBool(true);  // U is never set: null
  q_.Open();
  EXPECT_EQ(q_.FieldByName("I").int_value(), 9007199254740993LL);
  EXPECT_EQ(q_.FieldByName("F").AsText(), "2,5");
  EXPECT_EQ(q_.FieldByName("N").AsText(), "-12,35");  // the server rounds to the column's scale
  EXPECT_EQ(q_.FieldByName("T").AsText(), "Аптека №1 «Здоровье»");
  EXPECT_EQ(q_.FieldByName("D").AsText(), "29.02.2024");
  EXPECT_EQ(q_.FieldByName("TS").datetime_value(), (DateTime{2024, 3, 1, 13, 14, 15, 120}));
  EXPECT_TRUE(q_.FieldByName("B").AsBool());
  EXPECT_TRUE(q_.FieldByName("U").IsNull());
  EXPECT_EQ(q_.FieldByName("FOUND").AsInt(), 1);
  EXPECT_EQ(q_.FieldByName("I1").AsText(), "9007199254740994");

  // A new value is used by the next Open.
  q_.ParamByName("I").SetText("5");
  // A comparison with null is never true in SQL, so the count for FOUND drops from 1 to 0.
  q_.ParamByName("T").SetNull();
  q_.Open();
  EXPECT_EQ(q_.FieldByName("I").AsInt(), 5);
  EXPECT_EQ(q_.FieldByName("FOUND").AsInt(), 0);
}

// With log_verbose every statement opened is logged with its parameter
// values as literals, and the logged text, run by hand, gives the same row.
TEST_F(QueryDbTest, VerboseLogCarriesRunnableStatements) {
  // Restores the command line and the logger in its destructor, so a failed ASSERT that leaves the
  // test early does not keep verbose logging on for the tests that follow.
  struct Verbose {
    std::string exe;
    explicit Verbose(std::string e) : exe(std::move(e)) {
      SetCommandLine({exe, "-log_verbose"});
      TLogger::ResetForTests();
      TLogger::Init(3, false);
    }
    ~Verbose() {
      SetCommandLine({exe});
      TLogger::ResetForTests();
    }
  } verbose(install_.exe());

  // The values are picked for what is hard to write as a literal: a name inside quotes (':I') that
  // must stay as it is, a parameter used twice, a macro and line breaks in the text.
  q_.SetSQL(
      "select cast(:I as bigint) as I, cast(:F as double precision) as F, cast(:N as numeric(15,3)) as N,"
      " cast(:T as varchar(30)) as T, cast(:D as date) as D, cast(:TS as timestamp) as TS,\n"
      " cast(:TM as time) as TM, cast(:B as boolean) as B, cast(:U as integer) as U, ':I' as LIT,"
      " cast(:N2 as numeric(15,2)) as N2, cast(:F2 as double precision) as F2\n"
      "from rdb$database where :B = false &MORE");
  q_.MacroByName("MORE").SetValue(" and 2 = 2");
  q_.ParamByName("I").SetInt(-9007199254740993LL);
  q_.ParamByName("F").SetDouble(0.1);
  // This is -0.005: the sign and the zeros after the point must survive although the whole part is
  // 0.
  q_.ParamByName("N").SetValue(Value::Dec(-5, 3));
  q_.ParamByName("T").SetText("O'Brien's №1");
  q_.ParamByName("D").SetDate(DateTime::FromDate(2024, 2, 29));
  q_.ParamByName("TS").SetDateTime(DateTime{2024, 3, 1, 13, 14, 15, 120});
  q_.ParamByName("TM").SetValue(Value::Time(DateTime{1899, 12, 30, 9, 5, 0, 500}));
  q_.ParamByName("B").SetBool(false);
  q_.ParamByName("N2").SetValue(Value::Dec(123456, 2));
  q_.ParamByName("F2").SetDouble(1e20);
  q_.Open();
  ASSERT_FALSE(q_.Eof());

  const std::string log = install_.ReadLog();
  const std::string head = " Запрос qrTest:\r\n";
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  // The logged statement lies between the heading and a line holding only ";". The log has CRLF
  // line ends, which are turned back into the plain line feeds of the SQL set above.
  const size_t end = log.find("\r\n;\r\n", at);
  ASSERT_NE(end, std::string::npos) << log;
  const std::string text = ReplaceAll(log.substr(at + head.size(), end - at - head.size()), "\r\n", "\n");
  // A quote inside a text value has to be doubled, or the literal would end after the O.
  EXPECT_NE(text.find("'O''Brien''s №1'"), std::string::npos) << text;

  TQuery again(connect_, "qrAgain");
  again.SetSQL(text);
  // No parameter may be left: all were replaced by literals, and the quoted ':I' must not be taken
  // for one.
  EXPECT_TRUE(again.ParamNames().empty()) << text;
  again.Open();
  ASSERT_FALSE(again.Eof()) << text;
  for (int i = 0; i < q_.FieldCount(); ++i)
    EXPECT_EQ(again.Field(i).AsText(), q_.Field(i).AsText()) << q_.FieldName(i) << "\n" << text;
}

TEST_F(QueryDbTest, RowsAreReadOneByOne) {
  q_.SetSQL("select ID from TYPES where ID <= :MAXID order by ID");
  q_.ParamByName("MAXID").SetInt(3);
  q_.Open();
  EXPECT_FALSE(q_.IsEmpty());
  std::vector<int64_t> ids;
  while (!q_.Eof()) {
    ids.push_back(q_.Field(0).AsInt());
    // RecordCount counts the rows fetched so far, not the size of the result: 1 right after Open,
    // 2 after the first Next.
    EXPECT_EQ(q_.RecordCount(), static_cast<int64_t>(ids.size()));
    q_.Next();
  }
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(q_.RecordCount(), 3);
  EXPECT_EQ(q_.Field(0).AsInt(), 3);  // the last row stays current
  q_.Close();
  // After Close a field reads as null instead of keeping the last row's value.
  EXPECT_TRUE(q_.Field(0).IsNull());

  q_.ParamByName("MAXID").SetInt(0);
  q_.Open();
  // An empty result is still an open one: the query is active and at its end, and its fields can
  // be read as nulls.
  EXPECT_TRUE(q_.Active());
  EXPECT_TRUE(q_.IsEmpty());
  EXPECT_TRUE(q_.Eof());
  EXPECT_EQ(q_.RecordCount(), 0);
  EXPECT_TRUE(q_.FieldByName("ID").IsNull());
}

TEST_F(QueryDbTest, MacroChangeInvalidatesTheOpenResult) {
  q_.SetFormMacro("SDepId", "1");
  // ORDER has no value yet and must expand to nothing. The macro set as SDepId is found as SDEPID,
  // whatever the case.
  q_.SetSQL("select ID from TYPES where ID in (&SDEPID) &ORDER");
  q_.Prepare();
  // Prepare alone is enough to know the columns; no row has been read yet.
  EXPECT_EQ(q_.FieldCount(), 1);
  q_.Open();
  EXPECT_EQ(q_.Field(0).AsInt(), 1);

  q_.MacroByName("sdepid").SetValue("2,3");
  // A changed macro changes the statement itself, so the open result is dropped at once and the
  // caller has to open again.
  EXPECT_FALSE(q_.Active());
  q_.MacroByName("ORDER").SetValue(" order by ID desc");
  q_.Open();
  EXPECT_EQ(q_.Field(0).AsInt(), 3);
  q_.Next();
  EXPECT_EQ(q_.Field(0).AsInt(), 2);

  // The same value again changes nothing; a reset runs the form's text.
  q_.MacroByName("SDEPID").SetValue("2,3");
  EXPECT_TRUE(q_.Active());
  q_.ResetToForm();
  q_.Open();
  // Both changes are gone after the reset: the list is "1" again and the order is empty, so row 1
  // is the only one.
  EXPECT_EQ(q_.Field(0).AsInt(), 1);
  q_.Next();
  EXPECT_TRUE(q_.Eof());
}

TEST_F(QueryDbTest, BlobsAreReadWholeOrInPieces) {
  // Single-byte pieces: 30000 characters of the connection's UTF-8 would
  // pass the 32 KB limit of a string value.
  q_.SetSQL(
      "select cast(lpad(_win1251 '', 30000, 'x') as blob sub_type 0) || cast(lpad(_win1251 '', 30000, 'y') as blob"
      " sub_type 0) || cast(lpad(_win1251 '', 30000, 'z') as blob sub_type 0) as BIG from rdb$database");
  q_.Open();
  std::string streamed;
  int pieces = 0;
  // The callback gets the blob in consecutive pieces, whose joined length is 3 * 30000 = 90000
  // bytes.
  q_.ReadBlob(0, [&](const char* data, size_t size) {
    streamed.append(data, size);
    ++pieces;
  });
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(streamed, std::string(30000, 'x') + std::string(30000, 'y') + std::string(30000, 'z'));
  // Streaming does not use the value up: the same field can still be read whole afterwards.
  EXPECT_EQ(q_.Field(0).text_value(), streamed);
}

TEST_F(QueryDbTest, ErrorsCarryTheServerMessage) {
  q_.SetSQL("select NOSUCHCOLUMN from TYPES");
  try {
    q_.Open();
    FAIL() << "no error";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("Column unknown\r\nNOSUCHCOLUMN"), std::string::npos) << e.what();
    // The separator marks a translated message with the server's text behind it, as the next test
    // shows; this message has none.
    EXPECT_EQ(std::string(e.what()).find(kOriginalSeparator), std::string::npos);
  }
  EXPECT_FALSE(q_.Active());

  // Named parameters and a bare "?" cannot be mixed in one statement.
  q_.SetSQL("select 1 from TYPES where ID = :A and ID = ?");
  EXPECT_THROW(q_.Open(), Error);
}

TEST_F(QueryDbTest, UserExceptionReachesTheCallerTranslated) {
  q_.SetSQL("select X from P_STOCK");
  try {
    // The exception is raised after the procedure's first row, so either Open or Next may report
    // it; both stand inside the try.
    q_.Open();
    q_.Next();
    FAIL() << "no error";
  } catch (const DbError& e) {
    std::string msg = e.what();
    EXPECT_EQ(e.sql_code(), -836);
    // rfind from position 0 tests that the message starts with this text. The stored exception
    // text ends in "!.", and the translated one loses that dot.
    EXPECT_EQ(msg.rfind(std::string("\nНет товара на складе!") + kOriginalSeparator, 0), 0u) << msg;
    // The server's wording stays available behind the translation, with the exception's name, the
    // unchanged text and the procedure.
    EXPECT_NE(GetOriginalMessage(e).find("E_NO_STOCK\r\nНет товара на складе!.\r\nAt procedure 'P_STOCK'"),
              std::string::npos)
        << msg;
  }
}

// Text columns of any character set: a character that the files' code
// pages cannot hold must not stop the query, and the files get "?" for it,
// while Windows-1251 text arrives byte for byte as it always did (CHAR
// values padded to their declared length included).
TEST_F(QueryDbTest, CharactersOutsideTheCodePageReachTheFilesAsQuestionMarks) {
  q_.SetSQL("select g.*, 'Литерал' as LIT from GOODS g where g.ID = :ID");
  q_.ParamByName("ID").SetInt(1);
  q_.Open();
  ASSERT_FALSE(q_.Eof());

  // A lost character becomes exactly one "?", however many bytes it has in UTF-8: the pill takes
  // four and the CJK character three, yet the file gets " ? ?".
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
    // The file is closed before it is read back, so that everything written is in it.
    out.Close();
  }
  std::string expected;
  for (const auto& c : cases) expected += c.ansi + "\r\n";
  EXPECT_EQ(test::ReadFile(path), expected);
  // Declared lengths in characters, whatever the bytes on the wire.
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("CODE_U")).Length, 6u);
  // In UTF-8 six characters may take up to 24 bytes; both columns must still report 6.
  EXPECT_EQ(q_.FieldDef(q_.FieldIndex("CODE_W")).Length, 6u);
}

TEST_F(QueryDbTest, BytesWindows1251LeavesUndefinedStayQuestionMarks) {
  q_.SetSQL("select NAME_W, CODE_W from GOODS where ID = 2");
  q_.Open();
  const std::string undefined = "\xEF\xBF\xBD";  // U+FFFD, as the program's own conversion gives it
  // Each undefined byte becomes one U+FFFD in the program's text and one "?" when that is written
  // as Windows-1251, so the neighbouring letters keep their places.
  EXPECT_EQ(q_.FieldByName("NAME_W").text_value(), "A" + undefined + "B" + undefined);
  EXPECT_EQ(q_.FieldByName("CODE_W").text_value(), "A" + undefined + "    ");
  EXPECT_EQ(Utf8ToCp1251(q_.FieldByName("NAME_W").text_value()), "A?B?");
}

TEST_F(QueryDbTest, TextOutsideTheCodePageGoesToTheServerWhole) {
  // The CJK character travels both ways here, inside the statement text and in a parameter; the
  // count is 1 only if neither is damaged.
  q_.SetSQL("select count(*) as N from GOODS where NAME_U = :NAME and NAME_U like '%" + kCjk + "'");
  q_.ParamByName("NAME").SetText("Аспирин " + kPill + " " + kCjk);
  q_.Open();
  EXPECT_EQ(q_.FieldByName("N").AsInt(), 1);

  // A parameter as long as a WIN1251 column allows still fits it.
  q_.SetSQL("select count(*) as N from GOODS where CODE_W = :CODE");
  // The stored value is padded to six characters, but SQL ignores trailing blanks when it compares
  // CHAR values.
  q_.ParamByName("CODE").SetText("Яб");
  q_.Open();
  EXPECT_EQ(q_.FieldByName("N").AsInt(), 1);
}

}  // namespace
}  // namespace qen
