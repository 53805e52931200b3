// The server's replies as libcurl hands them over line by line (its own
// header lines among them), and the error text made of the last reply. The
// password must never come back in that text.
#include <cstdlib>

#include "core/error.h"
#include "delivery/ftp_client.h"
#include "fuzz_input.h"

namespace qen {

struct FtpReplyFuzz {
  static void Run(const uint8_t* data, size_t size) {
    static const std::string kPass = "Пароль!1";
    TFtpClient client;
    client.SetPass(kPass);
    std::string input(reinterpret_cast<const char*>(data), size);
    for (size_t pos = 0; pos < input.size();) {
      size_t end = input.find('\n', pos);
      end = end == std::string::npos ? input.size() : end + 1;
      std::string line = input.substr(pos, end - pos);
      if (TFtpClient::OnReplyLine(line.data(), 1, line.size(), &client) != line.size()) std::abort();
      pos = end;
    }
    try {
      client.RaiseCurlError("FtpPutFile", 21 /* CURLE_QUOTE_ERROR: the server said no */);
    } catch (const Error& e) {
      if (std::string(e.what()).find(kPass) != std::string::npos) std::abort();
      return;
    }
    std::abort();
  }
};

}  // namespace qen

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qen::FtpReplyFuzz::Run(data, size);
  return 0;
}
