#include "db/dberror.h"

#include <firebird/Interface.h>

#include <algorithm>

#include "core/codepage.h"
#include "core/strings.h"

namespace qen {
namespace {

struct Translation {
  intptr_t status_code;
  const char* text;
};

const Translation kTranslations[] = {
    {isc_deadlock, "Запись блокирована другим пользователем."},
    {isc_lock_conflict, "Запись блокирована другим пользователем."},
    {isc_foreign_key, "Запись нельзя удалить, так как на нее ссылаются другие записи."},
    {isc_shutdown, "Подключение к базе приостановлено"},
    {isc_unique_key_violation, "Запись не уникальна. В таблице уже имеется запись с данным ключем."},
    {isc_att_shutdown, "Подключение к базе закрыто"},
};

constexpr int kUserExceptionSqlCode = -836;

// Blanks and control characters off both ends.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Upper case of ASCII letters only, so that positions stay those of s.
std::string AsciiUpper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Position of the CR that ends the line before the first line starting with
// word, or npos.
size_t FindLineStart(const std::string& s, const std::string& word) {
  size_t a = s.find("\r" + word), b = s.find("\r\n" + word);
  return std::min(a, b);
}

// Whether text is well-formed UTF-8 (a U+FFFD written as such counts).
bool WellFormedUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (Utf8Next(text, i) == 0xFFFD && text.substr(at, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

}  // namespace

DbError MakeDbError(Firebird::IStatus* status) {
  const intptr_t* errors = status->getErrors();
  intptr_t status_code = (errors[0] == isc_arg_gds) ? errors[1] : 0;
  int sql_code = static_cast<int>(isc_sqlcode(errors));

  // One line per message of the vector, joined with CR LF as the messages of
  // this program have always been (ParseDbException relies on the CR). The
  // client's own formatStatus would put "-" in front of the later lines.
  std::string text;
  char line[1024];
  const intptr_t* cursor = errors;
  // Texts of the connection (user exceptions, object names) come in its
  // UTF-8; the client's own texts are ASCII. Bytes that are not UTF-8 are
  // read as Windows-1251 rather than passed on malformed. They may quote
  // data or a server's words: no control reaches the log.
  while (fb_interpret(line, sizeof line, &cursor)) {
    if (!text.empty()) text += "\r\n";
    text += ScrubControls(WellFormedUtf8(line) ? std::string(line) : Cp1251ToUtf8(line));
  }
  DbError e(text, status_code, sql_code);
  TranslateDbError(e);
  return e;
}

void AddOriginalMessage(DbError& e, const std::string& text) {
  e.set_message(text + kOriginalSeparator + e.message());
}

std::string GetOriginalMessage(const std::exception& e) {
  std::string msg = e.what();
  size_t p = msg.find(kOriginalSeparator);
  return p == std::string::npos ? msg : msg.substr(p + sizeof(kOriginalSeparator) - 1);
}

bool ParseDbException(const std::exception& e, TDbExcept& rec) {
  rec = TDbExcept{};
  auto* db = dynamic_cast<const DbError*>(&e);
  if (!db || db->sql_code() != kUserExceptionSqlCode) return false;

  std::string s = GetOriginalMessage(e);
  // Drop the location of the raise, the line that starts with "At procedure"
  // or "At trigger" (after CR, or after CR LF as the client gives it).
  std::string upper = AsciiUpper(s);
  size_t p = FindLineStart(upper, "AT PROCEDURE ");
  if (p == std::string::npos) p = FindLineStart(upper, "AT TRIGGER ");
  if (p != std::string::npos) s.resize(p);
  // Drop the line with the exception number.
  if (s.rfind("exception ", 0) == 0) {
    if (size_t cr = s.find('\r'); cr != std::string::npos) s.erase(0, cr + 1);
  }
  // The first remaining line is the exception's name.
  if (size_t cr = s.find('\r'); cr != std::string::npos) {
    rec.Name = Utf8Upper(s.substr(0, cr));
    s.erase(0, cr + 1);
    if (!rec.Name.empty() && rec.Name.back() == '.') rec.Name.pop_back();
  }
  if (size_t a = s.find('&'); a != std::string::npos) {
    rec.Params = Trim(s.substr(a));
    s = Trim(s.substr(0, a));
  }
  if (s.size() > 1 && s.back() == '.' && (s[s.size() - 2] == '!' || s[s.size() - 2] == '.')) s.pop_back();
  rec.Text = s;
  return true;
}

std::string TranslateDbError(std::exception& e) {
  auto* db = dynamic_cast<DbError*>(&e);
  if (!db) return "";
  std::string result;
  TDbExcept rec;
  if (ParseDbException(e, rec)) {
    result = rec.Text;
  } else {
    for (const auto& t : kTranslations)
      if (t.status_code == db->status_code()) result = t.text;
  }
  if (!result.empty()) AddOriginalMessage(*db, result);
  return result;
}

}  // namespace qen
