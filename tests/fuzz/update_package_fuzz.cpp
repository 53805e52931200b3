// The update package as the database holds it: the publisher's key text
// from QenDB.ini, the signature column and the executable, whose version
// marker is read and whose version text is compared. Pieces: key, version
// text, signature, then the executable (NUL bytes and all).
#include <cstdlib>

#include "core/version.h"
#include "fuzz_input.h"
#include "shell/self_update.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> p = fuzz::Pieces(data, size, 4);
  p.resize(4);
  // Without the publisher's signature nothing is ever accepted.
  if (CheckUpdateSignature(p[3], p[2], p[0]).empty()) std::abort();
  VersionToInt64(p[1]);
  const std::string& path = fuzz::ScratchFile("update.new");
  fuzz::WriteScratch(path, p[3]);
  GetFileVersion(path);
  return 0;
}
