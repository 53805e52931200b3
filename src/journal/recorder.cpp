// The destination that records: each file is hashed (and copied when
// copies are kept) right after it was delivered, while it is still the file
// that went: several exporters reuse one temporary name per department.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "config/settings.h"
#include "config/targets.h"
#include "core/delivery_record.h"
#include "core/error.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/strings.h"
#include "delivery/delivery.h"
#include "core/files.h"
#include "journal/journal.h"

namespace qen {
namespace {

// mkdir -p with mode 0700; a link on the way is refused by the later open.
void MakeFolders(const std::string& folder) {
  // Starting at 1 keeps an absolute path from asking for an empty name first. "/a/b/" makes "/a",
  // then "/a/b", then tries "/a/b/", where EEXIST is accepted like for any folder already there.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) throw Error("Невозможно создать папку " + part + " : " + LastErrorText());
  }
}

// write may take only part of the data, so the pointer and the remaining size advance by what was
// taken until nothing is left.
void WriteAllTo(int fd, const unsigned char* data, size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 counts as a failure too; otherwise a write that makes no progress would loop
    // forever.
    if (n <= 0) throw Error("Ошибка записи файла " + path + " : " + LastErrorText());
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// Wraps the real destination: each call goes to inner_ first and is noted only when that returns,
// so a delivery that throws leaves no entry and its error reaches the caller unchanged.
class RecordingDestination : public Destination {
 public:
  // BeginRun is called through journal_ because the parameter has already been moved from. This
  // relies on journal_ being declared before run_id_, as members are initialised in declaration
  // order.
  RecordingDestination(std::shared_ptr<Journal> journal, int t, DeliveryRecord record,
                       std::unique_ptr<Destination> inner)
      : journal_(std::move(journal)), t_(t), record_(std::move(record)), inner_(std::move(inner)),
        run_id_(journal_->BeginRun(t)) {}

  void Deliver(const std::string& file, const std::string& sub_dir) override {
    inner_->Deliver(file, sub_dir);
    Note(file, sub_dir, "");
  }

  void ReplaceFolderContents(const std::string& file, const std::string& path) override {
    inner_->ReplaceFolderContents(file, path);
    Note(file, ReplacedFolder(path), path);
  }

  std::string LastReply() const override { return inner_->LastReply(); }

 private:
  // Builds the journal entry while the local file still holds what was sent. Failures to copy or
  // hash are logged and not raised, since the delivery itself has already succeeded; the entry is
  // then added with an empty kept or sha256.
  void Note(const std::string& file, const std::string& sub_dir, const std::string& replace_path) {
    JournalFile f;
    // A replacement is recorded under the name it has at the destination, not under that of the
    // local file, which may be a temporary one.
    f.name = replace_path.empty() ? ExtractFileName(file) : ExtractFileName(NormalizePath(replace_path));
    f.sub_dir = sub_dir;
    f.replace_path = replace_path;
    f.destination = DestinationText(record_, sub_dir);
    f.reply = inner_->LastReply();
    struct stat st;
    f.bytes = stat(file.c_str(), &st) == 0 ? st.st_size : 0;
    std::string copy;
    if (journal_->settings().keep_days > 0) {
      // A folder per file: two files of a run may have one name.
      const std::string folder = journal_->KeptFolder(TargetCode(t_), run_id_) + std::to_string(++seq_) + "/";
      try {
        MakeFolders(folder);
        // Set only once the folder exists: if MakeFolders throws, copy stays empty and the file
        // below is hashed without being copied.
        copy = folder + f.name;
      } catch (const std::exception& e) {
        TLogger::LogStrTime("Журнал выгрузок : копия " + f.name + " не сохранена : " + e.what(), LogPriority::Warning);
      }
    }
    try {
      f.sha256 = FileSha256(file, copy);
      // Reached only when the copy was written and closed without error, so kept never names a
      // partial copy.
      f.kept = copy;
    } catch (const std::exception& e) {
      TLogger::LogStrTime("Журнал выгрузок : " + std::string(e.what()), LogPriority::Warning);
      if (!copy.empty()) {
        unlink(copy.c_str());
        // The hash without the copy, if only the copy failed.
        try {
          f.sha256 = FileSha256(file);
        } catch (const std::exception&) {
        }
      }
    }
    journal_->AddDelivered(t_, std::move(f));
  }

  std::shared_ptr<Journal> journal_;
  int t_;
  DeliveryRecord record_;
  std::unique_ptr<Destination> inner_;
  std::string run_id_;
  int seq_ = 0;
};

}  // namespace

// Hashes and copies in one pass over the same buffers, so the hash describes exactly the bytes
// written to the copy, even if the source changes meanwhile.
std::string FileSha256(const std::string& path, const std::string& copy_to) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw Error("Невозможно открыть файл " + path + " : " + LastErrorText());
  int out = -1;
  if (!copy_to.empty()) {
    // O_EXCL makes an existing name an error, so an earlier copy is never overwritten.
    out = open(copy_to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (out < 0) {
      // The reason is taken before close, which may change errno.
      const std::string reason = LastErrorText();
      close(in);
      throw Error("Невозможно создать копию " + copy_to + " : " + reason);
    }
  }
  // OpenSSL's SHA-256 uses the processor's SHA instructions where there are
  // some: several times the speed of a portable one, for every byte delivered.
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> hash(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  auto close_both = [&] {
    close(in);
    if (out >= 0) close(out);
  };
  if (!hash || EVP_DigestInit_ex(hash.get(), EVP_sha256(), nullptr) != 1) {
    close_both();
    throw Error("Не удалось подготовить расчёт SHA-256 (libcrypto)");
  }
  unsigned char buf[1 << 16];
  try {
    for (;;) {
      const ssize_t n = read(in, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw Error("Ошибка чтения файла " + path + " : " + LastErrorText());
      if (n == 0) break;
      EVP_DigestUpdate(hash.get(), buf, static_cast<size_t>(n));
      if (out >= 0) WriteAllTo(out, buf, static_cast<size_t>(n), copy_to);
    }
  } catch (...) {
    close_both();
    throw;
  }
  close(in);
  // A delayed write error may show only at close, so it fails the call; Note then unlinks the copy
  // and hashes again without one.
  if (out >= 0 && close(out) != 0) throw Error("Ошибка записи файла " + copy_to + " : " + LastErrorText());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  EVP_DigestFinal_ex(hash.get(), digest, &digest_size);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < digest_size; ++i) {
    const unsigned char c = digest[i];
    // High half first: byte 0xAF adds "a", then "f", so the 32 bytes of SHA-256 give 64
    // characters.
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

std::string ReplacedFolder(const std::string& path) {
  std::string folder = ExtractFilePath(NormalizePath(path));
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string DestinationText(const DeliveryRecord& record, const std::string& sub_dir) {
  const std::string sub = NormalizePath(sub_dir);
  if (record.OutPath != "FTP") return AddPathDelim(record.OutPath) + (sub.empty() ? "" : AddPathDelim(sub));
  std::string host = record.FTP.FtpHost;
  auto lower = [](std::string s) {
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
  };
  std::string scheme = lower(Trim(record.FTP.Protocol));
  // A scheme written into the host is always cut off, but is used only when Protocol is blank;
  // Protocol wins when both are given.
  if (const size_t sep = host.find("://"); sep != std::string::npos) {
    if (scheme.empty()) scheme = lower(host.substr(0, sep));
    host.erase(0, sep + 3);
  }
  // A login written into the host never goes on record.
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (scheme.empty()) scheme = "ftp";
  std::string dir = record.FTP.FtpDir;
  for (char& c : dir)
    if (c == '\\') c = '/';
  // The empty test must come first. Afterwards dir has at least one character, which back() below
  // needs: "" becomes "/", and "in\new" ends as "/in/new/".
  if (dir.empty() || dir[0] != '/') dir = "/" + dir;
  if (dir.back() != '/') dir += '/';
  if (!sub.empty()) dir += AddPathDelim(sub);
  return scheme + "://" + host + (record.FTP.FtpPortSet ? ":" + std::to_string(record.FTP.FtpPort) : "") + dir;
}

// shared_from_this needs the Journal to be owned by a shared_ptr already. The returned function
// holds a share of it, so the journal outlives every destination made. An empty make falls back to
// MakeDestination.
std::function<std::unique_ptr<Destination>(const TParam&, int)> Journal::RecordingDestinations(
    std::function<std::unique_ptr<Destination>(const TParam&, int)> make) {
  return [journal = shared_from_this(), make = std::move(make)](const TParam& params, int t) {
    DeliveryRecord record = DeliveryOf(params, t);
    // Built before record is moved into the wrapper, and before the wrapper calls BeginRun: if
    // building fails, no run is begun.
    std::unique_ptr<Destination> inner = make ? make(params, t) : MakeDestination(record);
    return std::unique_ptr<Destination>(
        std::make_unique<RecordingDestination>(journal, t, std::move(record), std::move(inner)));
  };
}

}  // namespace qen
