#pragma once
// The Firebird test server as the test scripts set it up, and throw-away
// databases created on it (or with the embedded engine) for the db tests.
#include <optional>
#include <string>

namespace Firebird {
class IAttachment;
}

namespace qen::test {

struct FbTestServer {
  std::string server = "localhost";
  std::string port = "3050";
  std::string path;  // the fixture database
  std::string user;
  std::string password;
};

// The server from QEN_TEST_FB_*; nullopt with *why set when it is not set up.
std::optional<FbTestServer> TestServerFromEnv(std::string* why);

// A database of its own, WIN1251 by default, dropped by the destructor.
// Statements go in as UTF-8 over a UTF8 connection and are committed at once.
class ScratchDb {
 public:
  // On the test server, in the server's temp folder.
  explicit ScratchDb(const FbTestServer& server);
  // A file opened directly with the embedded engine.
  explicit ScratchDb(const std::string& file);
  ~ScratchDb();
  ScratchDb(const ScratchDb&) = delete;
  ScratchDb& operator=(const ScratchDb&) = delete;

  const std::string& path() const { return path_; }
  void Execute(const std::string& sql);
  // Lets go of the connection (an embedded file can then be opened by others).
  void Detach();

 private:
  void Create(const std::string& connect_string, const std::string& user, const std::string& password,
              bool embedded);
  void Attach();

  std::string path_;
  std::string connect_string_;
  std::string user_;
  std::string password_;
  bool embedded_ = false;
  Firebird::IAttachment* attachment_ = nullptr;
};

}  // namespace qen::test
