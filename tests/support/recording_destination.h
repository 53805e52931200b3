#pragma once
// A destination that keeps what a run delivers instead of sending it: the
// file's name, where it was to go and its bytes, in the order of delivery.
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/paths.h"
#include "delivery/delivery.h"
#include "export/skeleton.h"
#include "support/test_support.h"

namespace qen::test {

struct Delivered {
  std::string name;   // the file's own name
  std::string where;  // sub_dir of Deliver, or the path of ReplaceFolderContents
  std::string bytes;
  bool replaced_folder = false;
};

class RecordingDestination : public Destination {
 public:
  explicit RecordingDestination(std::vector<Delivered>& log, std::string fail_with = "")
      : log_(log), fail_with_(std::move(fail_with)) {}
  void Deliver(const std::string& file, const std::string& sub_dir) override { Record(file, sub_dir, false); }
  void ReplaceFolderContents(const std::string& file, const std::string& path) override { Record(file, path, true); }

 private:
  void Record(const std::string& file, const std::string& where, bool replaced) {
    if (!fail_with_.empty()) throw Error(fail_with_);
    log_.push_back({ExtractFileName(file), where, ReadFile(file), replaced});
  }
  std::vector<Delivered>& log_;
  std::string fail_with_;
};

// For ExportEnv::make_destination: every run delivers into log (or fails
// with fail_with when it is not empty).
inline auto RecordInto(std::vector<Delivered>& log, const std::string& fail_with = "") {
  return [&log, fail_with](const TParam&, int) -> std::unique_ptr<Destination> {
    return std::make_unique<RecordingDestination>(log, fail_with);
  };
}

}  // namespace qen::test
