#pragma once
// Packs files and folders into one ZIP archive, deflated at the maximum
// level. The archive is built under a unique temporary name beside the
// requested one and renamed into place at the end, so a half-written
// archive never carries the requested name and two installations never
// share a temporary file.
#include <string>
#include <vector>

namespace qen {

// One thing to pack.
struct TZipRec {
  std::string RName;         // a file, a file mask (folder/*.dbf) or a folder; "\" is read as "/"
  int RType = 0;             // 0: file or mask; otherwise a folder
  bool RDirParam = false;    // folder: keep the folder's own name as the top folder inside the archive
  std::string RFileMask = "*.*";  // folder: which files to take
};
using TZipRecs = std::vector<TZipRec>;

// Packs the items in list order into archive, replacing an existing file.
// Every error is raised as "Ошибка архивации : " + its message.
void ZipList(const std::string& archive, const TZipRecs& items);
// The one file at the top level of the archive, under its own name.
void ZipFile(const std::string& archive, const std::string& file);
void ZipFolder(const std::string& archive, const std::string& folder, bool keep_folder_name,
               const std::string& file_mask);

}  // namespace qen
