// The update run: every listed file is downloaded afresh into a temporary file beside it and put
// in the old file's place only when its download finished; the new version is recorded only
// when every file was updated.
#include <cstddef>
#include <string>
#include <vector>

#include "app/ini_file.h"
#include "app/manifest.h"
#include "app/texts.h"
#include "app/updater.h"
#include "system/system.h"

namespace vela {
void Updater::RunUpdate() {
  if (ended_ || runStarted_) return;
  runStarted_ = true;
  window_.disableUpgradeButton();

  const std::vector<FileEntry> entries =
      parseFileList(readIniValue(datPath_, texts::kSection, texts::kFilesKey));
  int failed = 0;
  for (const FileEntry& entry : entries) {
    window_.appendNotes(std::string(texts::kStartLinePrefix) + entry.name +
                        std::string(texts::kStartLineSuffix));
    std::string reason = entry.error;
    const bool updated = entry.ok() && UpdateFile(entry.name, entry.url, reason);
    // A cancel handled during the download has ended the program: nothing more happens.
    if (ended_) return;
    if (updated) {
      window_.appendNotes(std::string(texts::kDoneLinePrefix) + entry.name +
                          std::string(texts::kDoneLineSuffix));
    } else {
      ++failed;
      window_.appendNotes(std::string(texts::kDoneLinePrefix) + entry.name +
                          std::string(texts::kFailedLineMiddle) + reason +
                          std::string(texts::kFailedLineSuffix));
    }
  }

  if (failed == 0) {
    const std::string version = readIniValue(datPath_, texts::kSection, texts::kVersionKey);
    writeIniValue(iniPath_, texts::kSection, texts::kVersionKey, version);
    writeIniValue(iniPath_, texts::kSection, texts::kUpdateFlagKey, texts::kFlagOff);
    window_.showMessageBox(std::string(texts::kUpgradedText), std::string(texts::kUpgradedTitle));
  } else {
    // vela.ini stays as it was: the flag is still "1", so the next start offers the update again.
    window_.showMessageBox(std::string(texts::kFilesFailedPrefix) + std::to_string(failed) +
                               std::string(texts::kFilesFailedSuffix),
                           std::string(texts::kFailedTitle));
  }
  EndProgram();
}

bool Updater::UpdateFile(const std::string& name, const std::string& url, std::string& reason) {
  const std::string localPath = programDirectory_ + "\\" + name;
  // No entry names a ".vela-new" file (such names are refused), so this name is free.
  const std::string downloadName = name + std::string(texts::kDownloadSuffix);
  const std::string downloadPath = programDirectory_ + "\\" + downloadName;
  // A directory on the way that is a link would take the file outside the program directory.
  if (!sys::linkFreePath(programDirectory_, name) || !sys::linkFreePath(programDirectory_, downloadName)) {
    reason = std::string(texts::kThroughLink);
    return false;
  }
  // The Downloader resumes from the length of its local file: a leftover of an earlier run is
  // deleted so that every download starts at byte 0.
  sys::removeFile(downloadPath);

  // Effective the first time only; the callbacks then stay registered.
  downloader_.initialize([this](const std::string& path, std::int64_t total, int speed,
                                int percent) { ShowTransferProgress(path, total, speed, percent); },
                         [this](const std::string& source, int status, const std::string& message,
                                int percent) { OnTransferStatus(source, status, message, percent); });
  downloader_.setLocalFile(downloadPath);
  downloader_.setSource(url, std::string());
  downloader_.setBlockSize(20);
  downloader_.setBlocksInFlight(VELA_BLOCKS_IN_FLIGHT);
  const bool finished = downloader_.download();

  if (ended_ || !finished) {
    // The old file stays exactly as it was; the partial download is of no further use.
    sys::removeFile(downloadPath);
    reason = downloader_.message();
    return false;
  }
  // Checked again at the write: a link may have taken a directory's place meanwhile.
  const bool linkFree = sys::linkFreePath(programDirectory_, name);
  if (!linkFree || !sys::installFile(downloadPath, localPath)) {
    sys::removeFile(downloadPath);
    reason = std::string(linkFree ? texts::kReplaceFailed : texts::kThroughLink);
    return false;
  }
  return true;
}

}  // namespace vela
