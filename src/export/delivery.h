#pragma once
// Delivery of an export file: copied into the target's output folder, or
// uploaded to the target's FTP server when the output folder is "FTP".
#include <string>

#include "config/settings.h"

namespace qen {

// file_name is the full path of the file in TmpDir; sub_dir a relative
// folder below the output folder or the FTP directory ("a\b" or "a/b",
// empty for the root). Raises Error on failure; the file stays in TmpDir.
void DeliverFile(const TParam& params, int t, const std::string& file_name, const std::string& sub_dir);

// Copies source to target through a temporary name in the target's folder,
// so that the target name never shows a half-written file. Errors read
// "Ошибка копирования файла <source> в <target>.\r\n<system reason>".
void CopyFileIntoPlace(const std::string& source, const std::string& target);

// The FTP branch of DeliverFile: creates the missing sub-folders, uploads
// under "$$$<name>.tmp" and renames. Errors read
// "Ошибка выгрузки файла <name> <the FTP client's message>".
void UploadFileToFtp(const TParam& params, int t, const std::string& file_name, const std::string& sub_dir);

}  // namespace qen
