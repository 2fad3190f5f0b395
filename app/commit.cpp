// The all-or-nothing commit of a verified release, its journal and its recovery at start.
#include "app/commit.h"

#include <set>

#include "app/gbk_text.h"
#include "app/ini_file.h"
#include "app/texts.h"
#include "system/system.h"

namespace vela {
namespace {

constexpr std::string_view kJournalHeader = "vela-update-journal";
constexpr std::string_view kLineEnd = "\r\n";
constexpr char kFieldBreak = '\t';  // never in a local name, which holds no control bytes

// Windows compares names without regard to the case of ASCII letters; a double-byte
// character's second byte is never folded.
std::string foldedName(std::string_view name) {
  std::string folded;
  for (std::size_t i = 0; i < name.size(); i += gbkCharLength(name, i)) {
    const std::size_t length = gbkCharLength(name, i);
    if (length == 1) {
      const char c = name[i] == '/' ? '\\' : name[i];
      folded.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else {
      folded.append(name.substr(i, length));
    }
  }
  return folded;
}

// The directory part of a local name ("lib" of "lib\a.dll"), empty for a name in the program
// directory itself.
std::string directoryOf(std::string_view name) {
  std::size_t cut = 0;
  for (std::size_t i = 0; i < name.size(); i += gbkCharLength(name, i)) {
    if (name[i] == '\\' || name[i] == '/') cut = i;
  }
  return std::string(name.substr(0, cut));
}

struct Paths {
  std::string target;  // the file's place
  std::string fresh;   // "<name>.vela-new", the verified download
  std::string old;     // "<name>.vela-old", the replaced file kept for a rollback
};

Paths pathsOf(const std::string& directory, const std::string& name) {
  const std::string target = directory + "\\" + name;
  return {target, target + std::string(texts::kDownloadSuffix), target + std::string(texts::kOldSuffix)};
}

// Puts one new file in place, from whatever point an earlier attempt reached: a file whose
// download is gone is in place already; an old file is kept aside once. A directory on the way
// that has become a link meanwhile would take the file outside the program directory.
bool moveIn(const std::string& directory, const std::string& name) {
  const Paths p = pathsOf(directory, name);
  if (!sys::fileExists(p.fresh)) return true;
  if (!sys::linkFreePath(directory, name)) return false;
  if (sys::fileExists(p.target) && !sys::fileExists(p.old) && !sys::keepAside(p.target, p.old)) return false;
  return sys::installFile(p.fresh, p.target);
}

// Undoes moveIn from whatever point it reached: a new file in place goes back to being the
// verified download (kept for the next run), and the old file returns.
bool moveBack(const std::string& directory, const std::string& name) {
  const Paths p = pathsOf(directory, name);
  if (!sys::fileExists(p.fresh) && sys::fileExists(p.target) && !sys::moveFile(p.target, p.fresh))
    return false;
  if (!sys::fileExists(p.old)) return true;
  if (!sys::moveFile(p.old, p.target)) return false;
  // Two names of one file (a POSIX hard link) stay both after a rename: the aside name goes.
  if (sys::fileExists(p.old)) sys::removeFile(p.old);
  return true;
}

CommitOutcome rollBack(const std::string& directory, const ReleaseCommit& commit) {
  bool whole = true;
  for (auto name = commit.names.rbegin(); name != commit.names.rend(); ++name) {
    whole = moveBack(directory, *name) && whole;
  }
  return whole && sys::removeFile(journalPathIn(directory)) ? CommitOutcome::kRolledBack
                                                            : CommitOutcome::kInterrupted;
}

// Steps 2 to 4 of a commit whose journal is written, from wherever they were cut off.
CommitOutcome finishCommit(const std::string& directory, const ReleaseCommit& commit) {
  for (const std::string& name : commit.names) {
    if (!moveIn(directory, name)) return rollBack(directory, commit);
  }
  if (!writeIniValues(iniPathIn(directory), texts::kSection,
                      {{texts::kVersionKey, commit.version}, {texts::kUpdateFlagKey, texts::kFlagOff}})) {
    return CommitOutcome::kInterrupted;
  }
  // The old files go while the journal still stands: a start behind the closed gate looks for
  // nothing but the journal, so old files outliving it would stay until the next update. A
  // journal left here only makes the next start write the same two values again.
  for (const std::string& name : commit.names) sys::removeFileSoon(pathsOf(directory, name).old);
  sys::removeFile(journalPathIn(directory));
  return CommitOutcome::kRecorded;
}

}  // namespace

std::string journalPathIn(const std::string& programDirectory) {
  return programDirectory + "\\" + std::string(texts::kJournalName);
}

std::string encodeJournal(const ReleaseCommit& commit) {
  std::string text(kJournalHeader);
  text.append(kLineEnd).append(commit.version).append(kLineEnd);
  for (const std::string& name : commit.names) {
    text.append(name).push_back(kFieldBreak);
    text.append(name).append(texts::kDownloadSuffix).append(kLineEnd);
  }
  return text;
}

bool decodeJournal(std::string_view text, ReleaseCommit& commit) {
  const std::vector<std::string> lines = splitText(text, kLineEnd);
  if (lines.size() < 2 || lines[0] != kJournalHeader) return false;
  commit.version = lines[1];
  commit.names.clear();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::size_t tab = lines[i].find(kFieldBreak);
    if (tab == std::string::npos) return false;
    std::string name = lines[i].substr(0, tab);
    if (!localNameError(name).empty() ||
        lines[i].substr(tab + 1) != name + std::string(texts::kDownloadSuffix))
      return false;
    commit.names.push_back(std::move(name));
  }
  return true;
}

CommitOutcome commitRelease(const std::string& programDirectory, const ReleaseCommit& commit) {
  // An old file left by an earlier commit would be taken for this commit's after a cut-off.
  for (const std::string& name : commit.names) {
    const std::string old = pathsOf(programDirectory, name).old;
    if (sys::fileExists(old) && !sys::removeFile(old)) return CommitOutcome::kRolledBack;
  }
  if (!sys::replaceFile(journalPathIn(programDirectory), encodeJournal(commit)))
    return CommitOutcome::kRolledBack;
  return finishCommit(programDirectory, commit);
}

void recoverCommit(const std::string& programDirectory) {
  const std::string journal = journalPathIn(programDirectory);
  if (!sys::fileExists(journal)) return;
  // An updater that holds the lock is at work in the directory (its own commit, or its own
  // recovery): it finishes that itself.
  sys::FileLock lock;
  if (lock.tryLock(lockPathIn(programDirectory)) == sys::LockResult::HeldElsewhere) return;
  std::string text;
  ReleaseCommit commit;
  if (!sys::readFile(journal, text)) return;
  // Written whole or not at all: anything else is not this program's journal.
  if (!decodeJournal(text, commit)) {
    sys::removeFile(journal);
    return;
  }
  finishCommit(programDirectory, commit);
}

void removeLeftovers(const std::string& programDirectory, const std::vector<FileEntry>& listed) {
  if (sys::fileExists(journalPathIn(programDirectory))) return;
  std::set<std::string> listedNames;
  std::set<std::string> directories = {""};
  for (const FileEntry& entry : listed) {
    listedNames.insert(foldedName(entry.name));
    if (entry.ok()) directories.insert(directoryOf(entry.name));
  }
  const std::string iniPrefix = foldedName(texts::kIniSuffix.substr(1)) + ".";
  const std::string datPrefix = foldedName(texts::kDatSuffix.substr(1)) + ".";
  const std::string journalPrefix = foldedName(texts::kJournalName) + ".";
  const std::string newSuffix(texts::kDownloadSuffix);
  const std::string oldSuffix(texts::kOldSuffix);
  std::vector<std::string> files;
  for (const std::string& directory : directories) {
    const std::string path = directory.empty() ? programDirectory : programDirectory + "\\" + directory;
    if (!sys::listFiles(path, files)) continue;
    for (const std::string& file : files) {
      const std::string name = directory.empty() ? file : directory + "\\" + file;
      const std::string folded = foldedName(name);
      const bool leftover = folded.ends_with(oldSuffix) ||
                            (directory.empty() && !listedNames.contains(folded) &&
                             (folded.starts_with(iniPrefix) || folded.starts_with(datPrefix) ||
                              folded.starts_with(journalPrefix))) ||
                            (folded.ends_with(newSuffix) &&
                             !listedNames.contains(folded.substr(0, folded.size() - newSuffix.size())));
      if (leftover) sys::removeFileSoon(path + "\\" + file);
    }
  }
}

}  // namespace vela
