#include "formats/zip.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <exception>
#include <memory>

#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/file_handles.h"

namespace qen {
namespace {

// A file to pack and its name inside the archive.
struct Entry {
  std::string path;
  std::string name;
};

// An archive being written: thrown away unless zip_close took it.
struct ZipDiscard {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
// A source not (yet) taken by an archive.
struct ZipSourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

bool HasWildcard(std::string_view mask) { return mask.find_first_of("*?") != std::string_view::npos; }

// The file the archive will replace; it is never packed into itself.
struct Excluded {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool Is(const struct stat& st) const { return present && st.st_dev == dev && st.st_ino == ino; }
};

// Files of folder (and of its sub-folders) whose names match mask; names
// inside the archive begin with prefix. Files first, then sub-folders, each
// in name order, so an archive always lists the same way.
void Walk(const std::string& folder, const std::string& prefix, const std::string& mask, const Excluded& skip,
          std::vector<Entry>& out) {
  std::vector<std::string> names;
  {
    platform::UniqueDir d(opendir(folder.empty() ? "." : folder.c_str()));
    if (!d) return;
    while (dirent* e = readdir(d.get())) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> folders;
  for (const auto& name : names) {
    std::string path = folder + name;
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      folders.push_back(name);  // symbolic links to folders are not followed
      continue;
    }
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || skip.Is(st)) continue;
    if (MatchesMask(name, mask)) out.push_back({path, prefix + name});
  }
  for (const auto& name : folders) Walk(folder + name + "/", prefix + name + "/", mask, skip, out);
}

// The files below base that mask selects. The mask's folder part names the
// folder to start in (and stays in the names inside the archive); a mask
// without wildcards names exactly one file.
void Collect(const std::string& base, const std::string& mask, const Excluded& skip, std::vector<Entry>& out) {
  std::string start = AddPathDelim(base);
  std::string sub = ExtractFilePath(mask);
  std::string pattern = ExtractFileName(mask);
  if (!HasWildcard(pattern)) {
    std::string path = start + mask;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !skip.Is(st)) out.push_back({path, mask});
    return;
  }
  Walk(start + sub, sub, pattern, skip, out);
}

// The last part of a path and the path without it and the "/" before it.
std::string LastPart(const std::string& path) { return ExtractFileName(path); }
std::string WithoutLastPart(const std::string& path) {
  std::string folder = ExtractFilePath(path);
  if (folder.size() > 1) folder.pop_back();
  return folder;
}

// Base folder and mask of one item, as the item rules give them.
void Plan(const TZipRec& item, size_t index, const Excluded& skip, std::vector<Entry>& out) {
  std::string name = NormalizePath(item.RName);
  std::string base, mask;
  if (item.RType == 0) {
    if (name.empty() || name.back() == '/')
      throw Error("Не указан файл в элементе " + std::to_string(index) + " : " + item.RName);
    base = ExtractFilePath(name);
    mask = LastPart(name);
  } else {
    if (!name.empty() && name.back() == '/') name += NormalizePath(item.RFileMask);
    if (LastPart(name).find('.') != std::string::npos) {
      // Ends in a mask (or in a name with a dot, which reads the same).
      if (item.RDirParam) {
        std::string folder = WithoutLastPart(name);
        base = ExtractFilePath(folder);
        mask = LastPart(folder).empty() ? LastPart(name) : LastPart(folder) + "/" + LastPart(name);
      } else {
        base = ExtractFilePath(name);
        mask = LastPart(name);
      }
    } else if (item.RDirParam) {
      base = ExtractFilePath(name);
      mask = LastPart(name) + "/" + NormalizePath(item.RFileMask);
    } else {
      base = name;
      mask = NormalizePath(item.RFileMask);
    }
  }
  size_t before = out.size();
  Collect(base, mask, skip, out);
  if (out.size() == before)
    throw Error("Нет файлов для архивации в элементе " + std::to_string(index) + " : " + item.RName);
}

std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

void WriteArchive(const std::string& path, const std::vector<Entry>& entries) {
  int code = 0;
  std::unique_ptr<zip_t, ZipDiscard> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  if (!archive) throw Error(path + " : " + ZipErrorText(code));
  zip_t* za = archive.get();
  for (const auto& e : entries) {
    std::unique_ptr<zip_source_t, ZipSourceFree> src(zip_source_file(za, e.path.c_str(), 0, -1));
    if (!src) throw Error(e.path + " : " + zip_strerror(za));
    zip_int64_t index = zip_file_add(za, e.name.c_str(), src.get(), ZIP_FL_OVERWRITE | ZIP_FL_ENC_GUESS);
    if (index < 0) throw Error(e.path + " : " + zip_strerror(za));
    (void)src.release();  // the archive owns it now
    if (zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9) != 0)
      throw Error(e.path + " : " + zip_strerror(za));
  }
  if (zip_close(za) != 0) throw Error(zip_strerror(za));
  (void)archive.release();  // closed, and freed by the close
}

}  // namespace

void ZipList(const std::string& archive, const TZipRecs& items) {
  const std::string target = NormalizePath(archive);
  std::string temp;
  try {
    if (items.empty()) throw Error("Нет объектов для архивации");
    Excluded skip;
    struct stat st{};
    if (stat(target.c_str(), &st) == 0) skip = {true, st.st_dev, st.st_ino};
    std::vector<Entry> entries;
    for (size_t i = 0; i < items.size(); ++i) Plan(items[i], i, skip, entries);

    std::string folder = ExtractFilePath(target);
    temp = UniqueTempName(folder.empty() ? "." : folder, "." + ExtractFileName(target) + ".", ".tmp");
    WriteArchive(temp, entries);
    RenameFileOrRaise(temp, target);
  } catch (const std::exception& e) {
    if (!temp.empty()) unlink(temp.c_str());
    throw Error(std::string("Ошибка архивации : ") + e.what());
  }
}

void ZipFile(const std::string& archive, const std::string& file) {
  ZipList(archive, {TZipRec{file, 0, false, "*.*"}});
}

void ZipFolder(const std::string& archive, const std::string& folder, bool keep_folder_name,
               const std::string& file_mask) {
  ZipList(archive, {TZipRec{folder, 1, keep_folder_name, file_mask}});
}

}  // namespace qen
