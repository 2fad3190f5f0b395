// The update run, in two phases. Phase 1 fetches and verifies every listed file into
// "<name>.vela-new" beside it and changes nothing else in the program directory; phase 2, only
// when every file is ready, commits the release as a whole (app/commit.h). A run that fails or is
// cancelled leaves the old release and vela.ini as they were, and keeps the downloads that the
// next run can use (verified ones, and partial ones with a checksum to verify them by).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/commit.h"
#include "app/ini_file.h"
#include "app/manifest.h"
#include "app/texts.h"
#include "app/updater.h"
#include "system/sha256.h"
#include "system/system.h"

namespace vela {
namespace {

// The digest of a download as it grows, so that the file is verified without being read again:
// the bytes the file already holds, then each block as the Downloader appends it. A block that
// does not start where the bytes so far end (the file changed beside the transfer) spoils the
// digest, and so does a file that cannot be read: it then matches no checksum.
class GrowingDigest {
 public:
  explicit GrowingDigest(const std::string& path) {
    if (sys::fileExists(path)) length_ = sha256_.updateFromFile(path);
  }

  void append(std::int64_t offset, std::string_view bytes) {
    if (offset != length_) length_ = -1;
    if (length_ < 0) return;
    sha256_.update(bytes);
    length_ += static_cast<std::int64_t>(bytes.size());
  }

  // Once, at the end of the transfer; empty when spoiled.
  std::string hexDigest() { return length_ < 0 ? std::string() : sha256_.hexDigest(); }

 private:
  sys::Sha256 sha256_;
  std::int64_t length_ = 0;  // bytes fed so far; -1 once spoiled
};

}  // namespace

void Updater::RunUpdate() {
  if (ended_ || runStarted_) return;
  runStarted_ = true;
  window_.disableUpgradeButton();

  const std::vector<FileEntry> entries =
      parseFileList(readIniValue(datPath_, texts::kSection, texts::kFilesKey));
  ReleaseCommit commit;
  commit.version = readIniValue(datPath_, texts::kSection, texts::kVersionKey);
  // Downloads without a checksum: nothing vouches for them once this run is over.
  std::vector<std::string> unverified;
  int failed = 0;
  for (const FileEntry& entry : entries) {
    window_.appendNotes(std::string(texts::kStartLinePrefix) + entry.name +
                        std::string(texts::kStartLineSuffix));
    std::string reason = entry.error;
    const FetchResult result = entry.ok() ? FetchFile(entry, reason) : FetchResult::kFailed;
    if (entry.ok() && entry.sha256.empty()) unverified.push_back(entry.name);
    // A cancel handled during the download has ended the program: nothing more happens.
    if (ended_) break;
    if (result == FetchResult::kReady) commit.names.push_back(entry.name);
    if (result == FetchResult::kFailed) ++failed;
    std::string line(texts::kDoneLinePrefix);
    line += entry.name;
    if (result == FetchResult::kCurrent) {
      line += texts::kCurrentLineSuffix;
    } else if (result == FetchResult::kReady) {
      line += texts::kDoneLineSuffix;
    } else {
      line.append(texts::kFailedLineMiddle).append(reason).append(texts::kFailedLineSuffix);
    }
    window_.appendNotes(line);
  }

  const CommitOutcome outcome =
      ended_ || failed > 0 ? CommitOutcome::kRolledBack : commitRelease(programDirectory_, commit);
  if (outcome == CommitOutcome::kRolledBack) {
    for (const std::string& name : unverified) {
      sys::removeFile(programDirectory_ + "\\" + name + std::string(texts::kDownloadSuffix));
    }
  }
  if (ended_) return;
  if (outcome == CommitOutcome::kRecorded) {
    window_.showMessageBox(std::string(texts::kUpgradedText), std::string(texts::kUpgradedTitle));
  } else if (failed > 0) {
    // vela.ini stays as it was: the flag is still "1", so the next start offers the update again.
    window_.showMessageBox(std::string(texts::kFilesFailedPrefix) + std::to_string(failed) +
                               std::string(texts::kFilesFailedSuffix),
                           std::string(texts::kFailedTitle));
  } else {
    window_.showMessageBox(std::string(outcome == CommitOutcome::kRolledBack ? texts::kCommitFailedText
                                                                             : texts::kRecordFailedText),
                           std::string(texts::kFailedTitle));
  }
  EndProgram();
}

Updater::FetchResult Updater::FetchFile(const FileEntry& entry, std::string& reason) {
  const std::string localPath = programDirectory_ + "\\" + entry.name;
  // No entry names a ".vela-new" file (such names are refused), so this name is free.
  const std::string downloadName = entry.name + std::string(texts::kDownloadSuffix);
  const std::string downloadPath = programDirectory_ + "\\" + downloadName;
  // A directory on the way that is a link would take the file outside the program directory.
  if (!sys::linkFreePath(programDirectory_, entry.name) ||
      !sys::linkFreePath(programDirectory_, downloadName)) {
    reason = std::string(texts::kThroughLink);
    return FetchResult::kFailed;
  }
  if (entry.sha256.empty()) {
    // Nothing tells whether a leftover of an earlier run belongs to this release: it goes, and
    // the download starts at byte 0.
    sys::removeFile(downloadPath);
    if (Download(entry.url, downloadPath, nullptr)) return FetchResult::kReady;
    reason = downloader_.message();
    return FetchResult::kFailed;
  }
  if (sys::fileSha256(localPath) == entry.sha256) return FetchResult::kCurrent;
  // A leftover download is the start of this file, or the whole of it, or of no use: the first
  // attempt continues it from its length, the second starts at byte 0.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 0 && sys::fileSha256(downloadPath) == entry.sha256) return FetchResult::kReady;
    GrowingDigest digest(downloadPath);
    if (!Download(entry.url, downloadPath,
                  [&digest](std::int64_t offset, std::string_view bytes) { digest.append(offset, bytes); })) {
      // What arrived stays for the next run to continue.
      reason = downloader_.message();
      return FetchResult::kFailed;
    }
    if (digest.hexDigest() == entry.sha256) return FetchResult::kReady;
    sys::removeFile(downloadPath);
  }
  reason = texts::kChecksumFailed;
  return FetchResult::kFailed;
}

bool Updater::Download(const std::string& url, const std::string& downloadPath, AppendObserver onAppend) {
  // Effective the first time only; the callbacks then stay registered.
  downloader_.initialize([this](const std::string& path, std::int64_t total, int speed,
                                int percent) { ShowTransferProgress(path, total, speed, percent); },
                         [this](const std::string& source, int status, const std::string& message,
                                int percent) { OnTransferStatus(source, status, message, percent); });
  downloader_.setLocalFile(downloadPath);
  downloader_.setSource(url, std::string());
  downloader_.setBlockSize(20);
  downloader_.setBlocksInFlight(VELA_BLOCKS_IN_FLIGHT);
  downloader_.setAppendObserver(std::move(onAppend));
  const bool finished = downloader_.download();
  // The observer may refer to what ends with the caller.
  downloader_.setAppendObserver(nullptr);
  return finished && !ended_;
}

}  // namespace vela
