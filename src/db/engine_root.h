#pragma once
// The embedded engine's configuration. Firebird reads its architecture
// (ServerMode) only from the firebird.conf of its root folder, once per
// process. In the default Super mode all connections of the process share
// one page cache and take the latches of the same pages in turn, so several
// runs at a time gain little or lose; in SuperClassic each connection has a
// cache of its own. The program therefore gives the embedded engine a root
// of its own whose firebird.conf includes the system's and sets the mode,
// and leaves the system's file as it is.
#include <string>

#include "core/installation.h"

namespace qen {

// Makes the engine root in data_folder + "fbroot" (folder 0700, never
// through a link, files rewritten when they differ) and points the
// environment variable FIREBIRD at it, when the installation opens its
// database with the embedded engine, [Db] EngineMode asks for
// SuperClassic (the default) and FIREBIRD is not set already (or names
// this very folder: a restart inherits it). Before the client library is
// first used. Never raises: what happened is kept for EmbeddedEngineNote.
void SetEmbeddedEngineRoot(const InstallationSettings& installation, const std::string& data_folder);

// The line the connection logs for the embedded engine: which
// configuration it runs with ("SuperClassic", the engine's own, or why the
// root could not be made). Empty before SetEmbeddedEngineRoot.
std::string EmbeddedEngineNote();

// The Firebird root of the system's packages, where the client library
// finds it; empty when there is none.
std::string SystemFirebirdRoot();

// The page cache of each connection in the program's SuperClassic root:
// Super's default for its one shared cache. N runs at a time hold N of
// them (32 MB each for pages of 16 KB). [Db] CachePages still overrides it.
constexpr int kEngineRootCachePages = 2048;

// The firebird.conf of an engine root: the system's file system_conf
// (whose text is system_text) included, then the mode, then for
// SuperClassic the cache of kEngineRootCachePages unless the system's file
// sets DefaultDbCachePages itself.
std::string EngineRootConf(const std::string& system_conf, const std::string& system_text, const std::string& mode);

// Makes (or brings up to date) an engine root in folder, which must not
// exist or be a folder of this user's: firebird.conf with EngineRootConf's
// text, the character-set library copied (the engine loads it only from a
// file below its root), links to everything else of the system root. ""
// when it is ready, else why not.
std::string MakeEngineRoot(const std::string& folder, const std::string& system_root, const std::string& mode);

}  // namespace qen
