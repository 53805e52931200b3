#pragma once
// How a file of a dry run differs from the copy an earlier run delivered:
// DBF files by records, every other file by lines, each as a multiset (a
// record or line that moved is unchanged).
#include <cstdint>
#include <string>

namespace qen {

struct FileDifference {
  bool records = false;  // compared by DBF records, else by lines
  int64_t added = 0, removed = 0, unchanged = 0;
};

// Raises Error when a file cannot be read.
FileDifference CompareFiles(const std::string& earlier, const std::string& now);

}  // namespace qen
