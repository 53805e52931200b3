// The metrics file read back before a run puts its values in: any text,
// our own earlier file or not.
#include <cstdlib>

#include "fuzz_input.h"
#include "fuzz_targets.h"
#include "shell/metrics.h"

using namespace qen;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)fuzz::kTargetsDeclared;
  RunFacts facts;
  facts.t = size % 2;
  facts.outcome = RunOutcome::OfResult(size % 3 ? "" : "Ошибка");
  facts.rows = 7;
  const std::string previous(reinterpret_cast<const char*>(data), size);
  const std::string once = UpdateMetricsText(previous, facts);
  // Our own file read back gives the same file.
  if (UpdateMetricsText(once, facts) != once) std::abort();
  return 0;
}
