#pragma once
// Errors of the Firebird client and their plain Russian wording. Every error
// of the connection or of a query goes through TranslateDbError before the
// caller sees it, so its message starts with words a pharmacy employee can
// read and still carries the client's message behind kOriginalSeparator.
#include <cstdint>
#include <exception>
#include <string>

#include "core/error.h"

namespace Firebird {
class IStatus;
}

namespace qen {

inline constexpr const char kOriginalSeparator[] = "\r\n--original--\r\n";

// An error reported by the Firebird client: the first status code of its
// status vector, its SQL code and a message that the translation rewrites.
class DbError : public Error {
 public:
  DbError(std::string message, intptr_t status_code, int sql_code)
      : Error(message), message_(std::move(message)), status_code_(status_code), sql_code_(sql_code) {}

  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const { return message_; }
  void set_message(std::string message) { message_ = std::move(message); }

  intptr_t status_code() const { return status_code_; }  // e.g. 335544345 (isc_lock_conflict)
  int sql_code() const { return sql_code_; }             // e.g. -836 for a user exception

 private:
  std::string message_;
  intptr_t status_code_;
  int sql_code_;
};

// A user exception raised by a stored procedure or trigger, taken apart.
struct TDbExcept {
  std::string Name;    // the exception's name, upper case
  std::string Text;    // its message without the "&" parameters
  std::string Params;  // the parameter part, beginning with "&"
};

// Builds the error of a failed client call (message lines joined with CR LF,
// converted to UTF-8) and translates it.
DbError MakeDbError(Firebird::IStatus* status);

// The plain text for e, or empty; when not empty it is also put in front of
// e's message. Errors that do not come from the Firebird client give empty.
std::string TranslateDbError(std::exception& e);
void AddOriginalMessage(DbError& e, const std::string& text);
// The part of e's message after the first separator, or the whole message.
std::string GetOriginalMessage(const std::exception& e);
// True, with rec filled, when e is a user exception (SQL code -836).
bool ParseDbException(const std::exception& e, TDbExcept& rec);

}  // namespace qen
