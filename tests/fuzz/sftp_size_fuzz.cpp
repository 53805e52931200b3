// The size check after an SFTP upload: libcurl lists the folder in the
// "ls -l" style and the size is the listed size of the temporary file. The
// input is the temporary file's name, a NUL, and the listing.
#include <cstdlib>

#include "delivery/ftp_client.h"
#include "fuzz_input.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> p = fuzz::Pieces(data, size, 2);
  if (p.size() < 2) return 0;
  int64_t remote_size = -1;
  for (const TFtpFile& f : ParseFtpListing(p[1], false))
    if (f.FileName == p[0]) remote_size = f.FileSize;
  if (remote_size < -1) std::abort();
  return 0;
}
