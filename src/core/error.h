#pragma once
// Failures of the program are exceptions carrying a Russian message (UTF-8).
// Exporters catch them and turn the message into their result text.
#include <stdexcept>
#include <string>

namespace qen {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// Ends the program quietly and makes it restart (after a self-update).
class ECloseAppSilent : public Error {
 public:
  using Error::Error;
};

}  // namespace qen
