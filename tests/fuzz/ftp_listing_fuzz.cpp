// Directory listings of an FTP server (MLSD or LIST, "ls -l" or Windows
// style), read by hand in time linear in their length; and the texts of
// the FTP settings (server with port, remote folder, protocol). The first
// byte chooses MLSD (odd) or LIST (even).
#include <cstdlib>

#include "delivery/ftp_client.h"
#include "fuzz_input.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  for (const TFtpFile& f : ParseFtpListing(text, data[0] & 1)) {
    if (f.FileName.empty() || f.FileName == "." || f.FileName == ".." || f.FileSize < 0) std::abort();
  }

  NormalizeFtpDir(text);
  ParseFtpProtocol(text);
  TFtpClient client;
  client.SetHost(text);
  if (client.Port() <= 0) std::abort();
  return 0;
}
