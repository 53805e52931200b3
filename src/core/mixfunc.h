#pragma once
// Small file, folder and string routines shared by many parts. File
// routines raise Error with a Russian text ending in the system's reason.
#include <cstdint>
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
// Names (without folder) of the files of folder that match mask ("*", "?"),
// added to list unless already there (case-insensitive).
void ListFiles(const std::string& folder, const std::string& mask, std::vector<std::string>& list);
bool MatchesMask(std::string_view name, std::string_view mask);  // case-insensitive

// Settings written on Windows use "\"; paths here use "/".
std::string NormalizePath(std::string_view path);
// Empty stays empty; adds "/" unless already there.
std::string AddPathDelim(std::string_view folder);
std::string ExtractFilePath(std::string_view path);  // with trailing "/"
std::string ExtractFileName(std::string_view path);
std::string ChangeFileExt(std::string_view path, std::string_view ext);
std::string ExtractFileExt(std::string_view path);  // with the dot
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// A unique name for a temporary file in folder, beginning with prefix.
std::string UniqueTempName(const std::string& folder, const std::string& prefix, const std::string& ext);
// Writes bytes to a file, replacing it; raises "Невозможно создать файл ..." style errors.
void WriteFileBytes(const std::string& path, std::string_view bytes);

std::string AddDelim(std::string_view s, std::string_view delim);
// The sets hold characters 0..255 of the text's bytes.
std::string ReplaceChars(std::string_view s, std::string_view chars, char new_char);
std::string RemoveChars(std::string_view s, std::string_view chars);

int64_t VersionToInt64(std::string_view text);
// The version marker of one of our executables (empty without one); the
// running program's own file is answered from memory.
std::string GetFileVersion(const std::string& file_name);
// The version this running program carries.
const std::string& OwnFileVersion();
std::string GetComputerNameStr();

// Command line of the process, kept by main(); FindSwitch is 1-based, 0 when absent.
void SetCommandLine(const std::vector<std::string>& args);
const std::vector<std::string>& CommandLineArgs();
int FindSwitch(std::string_view name);

}  // namespace qen
