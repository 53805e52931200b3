#pragma once
// Self-update: a newer build stored in the pharmacy database (table UPD_EXE)
// replaces the executable at start-up and the program starts again. Only a
// build signed by the publisher is installed: EXE_SIGN must hold the
// Ed25519 signature (64 raw bytes) of EXE_FILE made with the key whose
// public half is QenDB.ini [Update] PublicKey (32 bytes, base64 or hex).
#include <string>
#include <string_view>

namespace qen {

class TDbConnection;

// Empty when signature is a valid signature of data under the public key
// given as text; otherwise why it is not (Russian, for the log).
std::string CheckUpdateSignature(std::string_view data, std::string_view signature,
                                 const std::string& public_key_text);

// Replaces the executable at exe_path with the stored build when that is
// newer and properly signed by the key of db's installation; true when it
// did. Failures raise Error. The connection is closed at the end, unless
// keep_connection and it was open already (the start-up goes on with it).
bool UpdateProgram(TDbConnection& db, const std::string& exe_path, bool keep_connection = false);
// Puts the build written beside the executable as <name>.new in its place;
// the replaced file stays as <name>.old. Raises Error.
void ReplaceExecutable(const std::string& path);
// UpdateProgram, then ECloseAppSilent("Программа обновлена") after a
// replacement: the program ends quietly and starts the new build.
void CheckForUpdate(TDbConnection& db, const std::string& exe_path, bool keep_connection = false);

}  // namespace qen
