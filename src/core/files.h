#pragma once
// File and folder routines shared by many parts. The ones that raise give
// Error with a Russian text ending in the system's reason.
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace qen {

// "<system text> [<errno>]" of the given (or current) errno.
using platform::LastErrorText;

void CopyFileOrRaise(const std::string& source, const std::string& target);
void RenameFileOrRaise(const std::string& source, const std::string& target);
void DeleteFileOrRaise(const std::string& file_name);
// Gives file the access bits of model (a new executable must be runnable
// like the one it replaces). Raises Error with the system's reason.
void CopyFileMode(const std::string& model, const std::string& file);
void ForceFolder(const std::string& folder);
bool ForceFolderNoRaise(const std::string& folder);
// Deletes everything below folder; what cannot be deleted stays. Never
// raises; an empty name touches nothing.
void ClearFolder(const std::string& folder, bool remove_self);
// The names in the folder open as dir, "." and ".." left out; empty when it
// cannot be listed. dir itself stays where it is.
std::vector<std::string> FolderEntriesAt(int dir);
// Empties the folder open as dir in the same way, all but the entry named
// keep (nothing kept when it is empty).
void ClearFolderAt(int dir, const std::string& keep);
// Names (without folder) of the files of folder that match mask ("*", "?"),
// added to list unless already there (case-insensitive).
void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// A unique name for a temporary file in folder, beginning with prefix.
std::string UniqueTempName(const std::string& folder, const std::string& prefix, const std::string& ext);
// Writes bytes to a file, replacing it (a link there is not followed);
// raises "Невозможно создать файл ..." style errors.
void WriteFileBytes(const std::string& path, std::string_view bytes);

}  // namespace qen
