// Error translation: the status vector of the client becomes a DbError whose
// message starts with the plain text, and user exceptions are taken apart.
#include <firebird/Interface.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/codepage.h"
#include "db/dberror.h"

namespace qen {
namespace {

const std::string kSep = kOriginalSeparator;

// The error the client would give for this status vector.
DbError FromVector(std::vector<intptr_t> vector) {
  vector.push_back(isc_arg_end);
  Firebird::IStatus* status = Firebird::fb_get_master_interface()->getStatus();
  status->setErrors(vector.data());
  DbError e = MakeDbError(status);
  status->dispose();
  return e;
}

TEST(DbErrorTest, KnownStatusCodesGetThePlainTextInFront) {
  struct Case {
    intptr_t code;
    const char* text;
    const char* client;  // part of the client's own message
  } cases[] = {
      {isc_deadlock, "Запись блокирована другим пользователем.", "deadlock"},
      {isc_lock_conflict, "Запись блокирована другим пользователем.", "lock conflict"},
      {isc_foreign_key, "Запись нельзя удалить, так как на нее ссылаются другие записи.", "FOREIGN KEY"},
      {isc_shutdown, "Подключение к базе приостановлено", "shutdown"},
      {isc_unique_key_violation, "Запись не уникальна. В таблице уже имеется запись с данным ключем.", "UNIQUE"},
      {isc_att_shutdown, "Подключение к базе закрыто", "shutdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Codes with arguments get a string argument; the rest ignore it.
    DbError e = FromVector({isc_arg_gds, c.code, isc_arg_string, reinterpret_cast<intptr_t>("X"), isc_arg_string,
                            reinterpret_cast<intptr_t>("Y")});
    EXPECT_EQ(e.status_code(), c.code);
    std::string msg = e.what();
    ASSERT_EQ(msg.rfind(std::string(c.text) + kSep, 0), 0u) << msg;
    EXPECT_NE(GetOriginalMessage(e).find(c.client), std::string::npos) << msg;
  }
}

TEST(DbErrorTest, LockConflictKeepsEveryClientLineJoinedWithCrLf) {
  DbError e = FromVector({isc_arg_gds, isc_lock_conflict, isc_arg_gds, isc_concurrent_transaction,
                          isc_arg_number, 1234});
  EXPECT_EQ(std::string(e.what()),
            "Запись блокирована другим пользователем." + kSep +
                "lock conflict on no wait transaction\r\nconcurrent transaction number is 1234");
}

TEST(DbErrorTest, OtherErrorsKeepTheirMessage) {
  DbError e = FromVector({isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>("boom")});
  EXPECT_EQ(std::string(e.what()), "boom");
  EXPECT_EQ(TranslateDbError(e), "");
  EXPECT_EQ(std::string(e.what()), "boom");

  Error plain("не из базы");
  EXPECT_EQ(TranslateDbError(plain), "");
  EXPECT_EQ(std::string(plain.what()), "не из базы");
}

// The server quotes data and user texts in its messages (a conversion error
// quotes the string): no control of theirs reaches a log or a terminal, the
// line breaks between messages stay.
TEST(DbErrorTest, ControlsInTheServersTextsBecomeQuestionMarks) {
  const std::string quoted = "conversion error from string \"\x1b[2J\x1b]0;owned\x07\r\n\"";
  const std::string text = Utf8ToCp1251("Ошибка\tв данных\x7f");
  DbError e = FromVector({isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(quoted.c_str()),
                          isc_arg_gds, isc_random, isc_arg_string, reinterpret_cast<intptr_t>(text.c_str())});
  EXPECT_EQ(std::string(e.what()), "conversion error from string \"?[2J?]0;owned???\"\r\nОшибка\tв данных?");
}

TEST(DbErrorTest, UserExceptionTextInWin1251BecomesTheMessage) {
  std::string name = "E_NO_STOCK";
  std::string text = Utf8ToCp1251("Нет товара на складе!.");
  std::string where = "At procedure 'P_STOCK' line: 3, col: 5";
  DbError e = FromVector({isc_arg_gds, isc_except, isc_arg_number, 5, isc_arg_gds, isc_random, isc_arg_string,
                          reinterpret_cast<intptr_t>(name.c_str()), isc_arg_gds, isc_random, isc_arg_string,
                          reinterpret_cast<intptr_t>(text.c_str()), isc_arg_gds, isc_random, isc_arg_string,
                          reinterpret_cast<intptr_t>(where.c_str())});
  EXPECT_EQ(e.sql_code(), -836);
  EXPECT_EQ(std::string(e.what()), "\nНет товара на складе!" + kSep +
                                        "exception 5\r\nE_NO_STOCK\r\nНет товара на складе!.\r\n" + where);
}

TEST(DbErrorTest, AddAndGetOriginalMessage) {
  DbError e("client text", isc_random, -901);
  EXPECT_EQ(GetOriginalMessage(e), "client text");
  AddOriginalMessage(e, "Слова");
  AddOriginalMessage(e, "Ещё");
  EXPECT_EQ(std::string(e.what()), "Ещё" + kSep + "Слова" + kSep + "client text");
  EXPECT_EQ(GetOriginalMessage(e), "Слова" + kSep + "client text");
}

TEST(DbErrorTest, ParseDbExceptionCases) {
  struct Case {
    std::string message;
    std::string name, text, params;
  } cases[] = {
      // Number line, name line, text, location; LF stays in front of each piece.
      {"exception 5\r\nE_NO_STOCK\r\nНет товара на складе!.\r\nAt procedure 'P' line: 3, col: 5",
       "\nE_NO_STOCK", "\nНет товара на складе!", ""},
      // Parameters after "&" leave the text; both parts are trimmed.
      {"exception 7\r\nE_LIMIT\r\nПревышен лимит &LIMIT=5 &DEP=3 \r\nAt trigger 'T_BI' line: 1, col: 1",
       "\nE_LIMIT", "Превышен лимит", "&LIMIT=5 &DEP=3"},
      // A name ending with "." loses it; the name is upper-cased; location in any case.
      {"exception 1\r\ne_low.\r\nТекст.\r\nat PROCEDURE 'X' line: 1", "\nE_LOW", "\nТекст.", ""},
      {"exception 2\r\nE_X\r\nГотово..", "\nE_X", "\nГотово.", ""},
      // Without the number line the first line is the name.
      {"E_X\r\nТекст", "E_X", "\nТекст", ""},
      // Nothing to take apart: the whole message is the text.
      {"exception 3", "", "exception 3", ""},
      {"!.", "", "!", ""},
      {".", "", ".", ""},
      // A translated message is parsed from its original part.
      {"Прежде" + kSep + "exception 9\r\nE_Y\r\nY", "\nE_Y", "\nY", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    DbError e(c.message, isc_except, -836);
    TDbExcept rec;
    ASSERT_TRUE(ParseDbException(e, rec));
    EXPECT_EQ(rec.Name, c.name);
    EXPECT_EQ(rec.Text, c.text);
    EXPECT_EQ(rec.Params, c.params);
  }

  TDbExcept rec{"old", "old", "old"};
  EXPECT_FALSE(ParseDbException(DbError("exception 5\r\nE\r\nT", isc_random, -901), rec));
  EXPECT_EQ(rec.Name + rec.Text + rec.Params, "");
  EXPECT_FALSE(ParseDbException(Error("exception 5\r\nE\r\nT"), rec));
}

}  // namespace
}  // namespace qen
