#pragma once
// A run's files kept in the data folder before they go out, in the order
// the run made them: so that a delivery that failed can be tried again
// without a new export, and a suspicious run can be held back for a look.
// Each kind lives in <data folder>/<kind>/<CODE>/: "staging" while the run
// goes on, "retry" while a delivery waits for its next attempt, "held" for
// a run the content guard kept back. A folder holds the files (under
// numbered sub folders, so that equal names of different sub folders never
// meet) and a manifest, written under a temporary name and renamed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/progress.h"
#include "delivery/delivery.h"

namespace qen {

inline constexpr const char* kStagingKind = "staging";
inline constexpr const char* kRetryKind = "retry";
inline constexpr const char* kHeldKind = "held";

struct KeptFile {
  bool replace = false;  // ReplaceFolderContents, else Deliver
  std::string name;      // below the kept folder: "<n>/<file name>"
  std::string where;     // sub_dir of Deliver, or the path of ReplaceFolderContents
  std::string source;    // where the run made it (not kept in the manifest)
};

struct KeptDelivery {
  std::string folder;  // ends with "/"
  std::vector<KeptFile> files;
  // A delivery waiting for a retry: failed attempts so far, for how long
  // it is tried (minutes from the first failure), whether the target's
  // next scheduled run ends it too, and, in local seconds
  // (DateTime::ToSeconds; 0 while not yet planned), the first failure,
  // the next attempt and the end.
  int attempts = 0;
  int retry_minutes = 0;
  bool until_next_run = true;
  int64_t first_failed = 0, next_due = 0, deadline = 0;
  std::string last_error;  // on one line
  // The rows of the run that made the files, and per department list.
  int64_t rows = 0;
  std::vector<UnitRows> units;
};

// <data folder>/<kind>/<CODE>/
std::string KeptFolder(const std::string& kind, int t);
// Writes folder/manifest safely (temporary name, synced, renamed). Raises Error.
void SaveKept(const KeptDelivery& kept);
// The kept delivery of folder; nothing when there is none or its manifest
// cannot be read.
std::optional<KeptDelivery> LoadKept(const std::string& folder);
// Moves the kept folder to `to` (what was there goes first) and saves its
// manifest there. Raises Error.
void MoveKept(KeptDelivery& kept, const std::string& to);
// Removes a kept folder with everything in it; true when there was one.
bool DropKept(const std::string& folder);
// Hands the kept files to destination in their order; on_delivered after
// each one. Raises what the destination raises.
void DeliverKeptFiles(const KeptDelivery& kept, Destination& destination,
                      const std::function<void(const KeptFile&)>& on_delivered);

// Keeps what a run hands to it in its folder (emptied first) instead of
// delivering it.
class StagingDestination : public Destination {
 public:
  explicit StagingDestination(std::string folder);
  void Deliver(const std::string& file, const std::string& sub_dir) override;
  void ReplaceFolderContents(const std::string& file, const std::string& path) override;
  const KeptDelivery& kept() const { return kept_; }

 private:
  void Keep(const std::string& file, const std::string& where, bool replace);
  KeptDelivery kept_;
};

}  // namespace qen
