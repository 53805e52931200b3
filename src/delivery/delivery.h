#pragma once
// Delivery of an export file: copied into the target's output folder, or
// uploaded to the target's FTP server (FTP, FTPS, SFTP) when the output
// folder is "FTP".
#include <memory>
#include <string>

#include "core/delivery_record.h"

namespace qen {

// Where a target's files go: built once per run from the target's delivery
// record, so that exporters never look at OUTPATH themselves, and tests can
// put a recording fake in its place.
class Destination {
 public:
  virtual ~Destination() = default;
  // file is the full path of a file in TmpDir; sub_dir a relative folder
  // below the output folder or the FTP directory ("a\b" or "a/b", empty
  // for the root). Logs the delivery; raises Error on failure (the file
  // stays in TmpDir). Locally a link in place of a folder of sub_dir is
  // such a failure, naming it; the output folder itself may be a link.
  virtual void Deliver(const std::string& file, const std::string& sub_dir) = 0;
  // For a receiver that collects the newest file of a folder: the folder of
  // path (relative to the output folder) is made, file is placed there as
  // path, and only then is everything else in that folder removed. Raises
  // Error where the destination cannot do it (a remote one).
  virtual void ReplaceFolderContents(const std::string& file, const std::string& path) = 0;
  // The server's last reply to the latest delivery (FTP: the one that
  // confirmed it), for the records of runs; empty where there is none.
  virtual std::string LastReply() const { return {}; }
};

// The destination of a delivery record: its output folder, or its server
// when OUTPATH is "FTP". Never raises; settings errors show at the delivery.
std::unique_ptr<Destination> MakeDestination(const DeliveryRecord& record);

// MakeDestination(record)->Deliver(file_name, sub_dir).
void DeliverFile(const DeliveryRecord& record, const std::string& file_name, const std::string& sub_dir);

// Copies source to target through a temporary name in the target's folder
// (written through the descriptor that created it, synced, then renamed),
// so that the target name never shows a half-written file. Errors read
// "Ошибка копирования файла <source> в <target>.\r\n<system reason>".
void CopyFileIntoPlace(const std::string& source, const std::string& target);

// The FTP branch of DeliverFile: creates the missing sub-folders, uploads
// under "$$$<name>.tmp" and renames. Errors read
// "Ошибка выгрузки файла <name> <the FTP client's message>".
// reply, when given, gets the server's last reply.
void UploadFileToFtp(const DeliveryRecord& record, const std::string& file_name, const std::string& sub_dir,
                     std::string* reply = nullptr);

// Tries what a delivery of the record needs without delivering anything. An
// output folder must exist and take a file (a probe file under our
// temporary name, removed again), or, when it is missing, its nearest
// existing parent must let the program make it. An FTP, FTPS or SFTP server
// must let us log in, change to RemoteDir, upload a probe under our
// temporary name from local_dir, rename and delete it. Raises Error with the
// reason (the server's reply for a server); the delivery timeouts apply.
void ProbeDelivery(const DeliveryRecord& record, const std::string& local_dir);

}  // namespace qen
