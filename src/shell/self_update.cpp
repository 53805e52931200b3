#include "shell/self_update.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/version.h"
#include "db/connection.h"
#include "db/query.h"
#include "db/query_texts.h"
#include "platform/process.h"

namespace qen {
namespace {

constexpr const char* kKeySetting = "QenDB.ini, [Update] PublicKey";

bool DecodePublicKey(const std::string& text, unsigned char (&key)[crypto_sign_PUBLICKEYBYTES]) {
  size_t len = 0;
  if (text.size() == 2 * sizeof key &&
      sodium_hex2bin(key, sizeof key, text.data(), text.size(), nullptr, &len, nullptr) == 0 && len == sizeof key)
    return true;
  return sodium_base642bin(key, sizeof key, text.data(), text.size(), nullptr, &len, nullptr,
                           sodium_base64_VARIANT_ORIGINAL) == 0 &&
         len == sizeof key;
}

// Steps whose failure is reported as a failed update of the named program.
template <class Fn>
void UpdateStep(const std::string& name, Fn fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    throw Error("Ошибка обновления программы " + name + ": " + e.what());
  }
}

}  // namespace

std::string CheckUpdateSignature(std::string_view data, std::string_view signature,
                                 const std::string& public_key_text) {
  if (sodium_init() < 0) return "не удалось подготовить проверку подписи (libsodium)";
  const std::string key_text = Trim(public_key_text);
  if (key_text.empty()) return std::string("не задан открытый ключ издателя (") + kKeySetting + ")";
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  if (!DecodePublicKey(key_text, key))
    return std::string("открытый ключ издателя (") + kKeySetting + ") должен занимать 32 байта в base64 или hex";
  if (signature.empty()) return "нет подписи (EXE_SIGN)";
  if (signature.size() != crypto_sign_BYTES) return "подпись (EXE_SIGN) должна занимать 64 байта";
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), data.size(), key) != 0)
    return "подпись (EXE_SIGN) не подходит к файлу и ключу издателя";
  return {};
}

bool UpdateProgram(TDbConnection& db, const std::string& path, bool keep_connection) {
  const std::string current = FileExists(path) ? GetFileVersion(path) : std::string();
  const std::string name = ExtractFileName(path);
  struct CloseOnExit {
    TDbConnection& db;
    bool close;
    ~CloseOnExit() {
      if (close) db.Close();
    }
  } closer{db, !(keep_connection && db.Connected())};

  std::string version;
  std::string file;
  std::string sign;
  {
    TQuery qrExe(db, "qrExe");
    db.Open();
    qrExe.SetSQL(QueryText("common", "qrExe"));
    qrExe.ParamByName("exe_name").SetText(Utf8Upper(name));
    qrExe.Open();
    if (qrExe.Eof()) return false;
    version = qrExe.FieldByName("EXE_VERSION").AsText();
    if (VersionToInt64(current) >= VersionToInt64(version)) return false;
    qrExe.ReadBlob(qrExe.FieldIndex("EXE_FILE"), [&](const char* d, size_t n) { file.append(d, n); });
    // A null (or empty) file is nothing to install.
    if (file.empty()) return false;
    if (int s = qrExe.FieldIndex("EXE_SIGN"); s >= 0)
      qrExe.ReadBlob(s, [&](const char* d, size_t n) { sign.append(d, n); });
  }

  TLogger::LogStrTime("Обнаружена новая версия программы " + name + " " + version);
  auto refuse = [&](const std::string& why) {
    TLogger::LogStrTime("Обновление программы " + name + " " + version + " не установлено: " + why, LogPriority::Warning);
    return false;
  };
  // Never run code that the publisher did not sign.
  if (std::string why = CheckUpdateSignature(file, sign, db.installation().update_public_key); !why.empty()) return refuse(why);

  const std::string new_path = ChangeFileExt(path, ".new");
  UpdateStep(name, [&] {
    if (FileExists(new_path)) DeleteFileOrRaise(new_path);
    WriteFileBytes(new_path, file);
    CopyFileMode(path, new_path);
  });
  // A build that carries an older version than the table says would find
  // itself outdated after the restart, and again after the next one.
  if (std::string built = GetFileVersion(new_path); VersionToInt64(built) < VersionToInt64(version)) {
    std::remove(new_path.c_str());
    return refuse("сам файл имеет версию " + (built.empty() ? std::string("(нет)") : built));
  }
  UpdateStep(name, [&] {
    ReplaceExecutable(path);
    TLogger::LogStrTime("Программа обновлена и будет перезапущена");
  });
  return true;
}

void ReplaceExecutable(const std::string& path) {
  const std::string new_path = ChangeFileExt(path, ".new");
  const std::string old_path = ChangeFileExt(path, ".old");
  // The running build is kept as .old before anything moves (a hard link,
  // or a copy where the file system has none); then one rename puts the new
  // build in place, so the executable's name never stands empty.
  if (unlink(old_path.c_str()) != 0 && errno != ENOENT)
    throw Error("Ошибка удаления файла " + old_path + " : " + LastErrorText() + ".");
  if (link(path.c_str(), old_path.c_str()) != 0) {
    CopyFileOrRaise(path, old_path);
    CopyFileMode(path, old_path);
  }
  RenameFileOrRaise(new_path, path);
}

void CheckForUpdate(TDbConnection& db, const std::string& exe_path, bool keep_connection) {
#ifdef QEN_PACKAGED
  // The package manager owns /usr/bin/qenexport: a replaced file would be
  // undone by the next upgrade and would not match the package's checksums.
  (void)db, (void)exe_path, (void)keep_connection;
  TLogger::LogStrTime("Обновление программы из базы данных выключено: программа установлена пакетом, "
                      "её обновляет менеджер пакетов (apt)");
  return;
#endif
  if (UpdateProgram(db, exe_path, keep_connection)) throw ECloseAppSilent("Программа обновлена");
}

}  // namespace qen
