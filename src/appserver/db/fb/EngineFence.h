// The fence around the database engine inside this process. The engine
// reads its configuration (firebird.conf) from the folder named by the
// FIREBIRD environment variable when it loads; FenceEngine writes a
// configuration of our own into a private folder and points the variable
// at it, so the machine's configuration is never used. It allows:
//   - only the engine inside this process (no network provider): SQL never
//     opens a connection to another server, whatever address it names
//     (our own connection to a remote site database asks for the network
//     provider explicitly);
//   - database files only inside one folder (DatabaseAccess = Restrict):
//     attaching elsewhere, EXECUTE STATEMENT ... ON EXTERNAL DATA SOURCE to
//     another file, shadows and difference files outside it are refused;
//   - no external tables and no UDF libraries anywhere;
//   - no external routine engines (the private plugins.conf names none);
//   - no user management and no global mappings: the security database is
//     a file of the private folder that never exists, and there is no user
//     manager, so the machine's shared security database is never touched.
// The rest of the engine (plugins, character sets, messages) is found where
// the installation put it; the private folder links the installation's
// character-set library in, where the engine looks for it (EngineFence.cpp
// says why a link alone is not enough). The engine's lock table and shared
// memory (FIREBIRD_LOCK) and its sort files stay inside the private folder.
// The private folder ($TMPDIR/socketserver-engine.<pid>.XXXXXX; TMPDIR must
// be an absolute folder of ours or root's, writable by others only when
// sticky) is removed when the process
// ends normally; folders of killed processes of the same user are removed
// by the next FenceEngine.
//
// Process-wide: call once, at the start of a program, before any database
// work and while no other thread runs (it changes the environment).
#pragma once

#include <string>

namespace ss::appserver::fb {

// Fences the engine to databaseFolder (made absolute, its links resolved;
// it need not exist yet). Raises EError when the folder cannot be written
// into the configuration, the temporary folder is unsafe, the private
// folder cannot be made, or the engine
// of this process is fenced to another folder already. Returns the folder
// as the configuration names it.
std::string FenceEngine(const std::string& databaseFolder);

// The folder FenceEngine allowed; empty when the engine is not fenced.
std::string FencedFolder();

}  // namespace ss::appserver::fb
