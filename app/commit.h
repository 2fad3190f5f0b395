// The commit of a verified release, all or nothing. Every file of the release waits, verified, in
// "<name>.vela-new" beside its place. The commit writes a journal (vela-update.journal beside
// vela.ini: the version and every file with its temporary name), moves each new file in (the old
// one kept as "<name>.vela-old" for a rollback), records the version and the cleared update flag
// in vela.ini in one write, and deletes the old files and then the journal. A move that fails puts
// back what was moved. A journal found at the next start means a commit was cut off: the start
// finishes it, or rolls it back where a file cannot be moved then.
#pragma once

#include <string>
#include <vector>

#include "app/manifest.h"

namespace vela {

struct ReleaseCommit {
  std::string version;
  std::vector<std::string> names;  // local names whose "<name>.vela-new" is verified
};

enum class CommitOutcome {
  kRecorded,     // every file in place, vela.ini names the new version with the flag "0"
  kRolledBack,   // nothing changed: the old release is whole and vela.ini untouched
  kInterrupted,  // the journal stays: vela.ini could not be written, or a file could not be put
                 // back; the next start finishes the commit or rolls it back
};

std::string journalPathIn(const std::string& programDirectory);

// The commit's journal as written to disk, and read back; false for anything that is not a
// journal this program wrote.
std::string encodeJournal(const ReleaseCommit& commit);
bool decodeJournal(std::string_view text, ReleaseCommit& commit);

CommitOutcome commitRelease(const std::string& programDirectory, const ReleaseCommit& commit);

// Run at every start before the update-flag gate: when there is a journal (one look at the
// file system when there is none), finishes or rolls back the commit that it records.
void recoverCommit(const std::string& programDirectory);

// Removes what earlier runs left behind: the old files of a finished commit ("*.vela-old"), the
// temporary files of an interrupted atomic write of vela.ini, vela.dat or the journal
// ("vela.ini.*", "vela.dat.*", "vela-update.journal.*", unless the release lists such a name), and downloads
// ("*.vela-new") of names that `listed` no longer holds. Looks in the program directory and in the
// directories of the listed names; does nothing while a journal is there.
void removeLeftovers(const std::string& programDirectory, const std::vector<FileEntry>& listed);

}  // namespace vela
