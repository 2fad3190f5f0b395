// The updater's flow, written once for every front-end: the update-flag gate, the manifest
// check, the release information, the update run, the progress display and the one way the
// program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/manifest.h"
#include "app/updater_window.h"
#include "downloader/downloader.h"
#include "system/system.h"

namespace vela {

// Fetches the manifest: the body bytes, or empty bytes when nothing (or an incomplete body)
// came. Implemented per platform (libcurl, WinINet).
using ManifestFetch = std::function<std::string(const std::string& url)>;

// The user agent of the manifest request on every platform.
inline constexpr char kManifestUserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";

class Updater {
 public:
  // `programDirectory` is GBK text without trailing separator (vela::programDirectory() in the
  // front-ends, a temporary directory in tests). `publicKey` is the base64 key that the
  // manifest's signature must verify with (app/signed_manifest.h); empty: no signature check.
  // Connects the window's events to the handlers below; the window must not run them after the
  // Updater is gone.
  // `clock` paces the progress display; it defaults to the system's millisecond tick.
  Updater(UpdaterWindow& window, Downloader& downloader, ManifestFetch fetchManifest, std::string manifestUrl,
          std::string programDirectory, std::string publicKey = {}, TickClock clock = {});
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // The window's created handler. Returns false when the program ends here (the gate is closed,
  // or another updater works in the program directory, silently; or the manifest was rejected,
  // after its message box); the window is then never
  // shown. On true the window has been centred and given its icon and is to be shown.
  // On false the program has been ended already: ended() is true and window.quit() has been
  // called, before the front-end's event loop ever ran.
  bool CheckForUpdate();
  // Run by the front-end's first activation once the controls exist.
  void ShowReleaseInfo();
  // The upgrade button's click handler. Runs once: disables the button, fetches and verifies
  // every listed file into its "<name>.vela-new" (a start line and a completion or failure line
  // each), then, only when every file is ready, commits the whole release and records the new
  // version with the cleared flag (app/commit.h); shows the closing box and ends the program.
  // A failure or a cancel changes no listed file and not vela.ini. Returns at once, showing
  // nothing more, when a cancel ended the program during a download.
  void RunUpdate();
  // The cancel button's click handler and the window's destroy handler: aborts a running
  // transfer, then ends the program.
  void CancelAndExit();

  // The Downloader's callbacks, registered by the update run. A transfer's first report is shown
  // at once, later ones at most every kProgressIntervalMs (one per block would keep the window
  // busy redrawing), and its last one when it ends.
  static constexpr std::int64_t kProgressIntervalMs = 50;
  void ShowTransferProgress(const std::string& localPath, std::int64_t totalLength, int speedKBps,
                            int percent);
  void OnTransferStatus(const std::string& url, int statusCode, const std::string& message, int percent);

  // True once the program has been ended; nothing of the flow runs after that.
  bool ended() const { return ended_; }

 private:
  // The one way the program ends: marks the end and calls window.quit() (once).
  void EndProgram();
  // The progress report not shown yet, if any, in the window's texts.
  void ShowPendingProgress();
  enum class FetchResult {
    kCurrent,  // the local file already has the listed checksum: nothing to do
    kReady,    // "<name>.vela-new" holds the new file (verified, where there is a checksum)
    kFailed,   // `reason` says why (the Downloader's message, or the checksum)
  };
  // Phase 1 for one usable entry: brings "<name>.vela-new" to the new file, continuing a
  // leftover where a checksum can vouch for the result.
  FetchResult FetchFile(const FileEntry& entry, std::string& reason);
  // One transfer of `url` into `downloadPath`, continuing from the file's length, telling
  // `onAppend` (when set) of each block appended; true when it finished and the program was not
  // ended meanwhile.
  bool Download(const std::string& url, const std::string& downloadPath, AppendObserver onAppend);

  UpdaterWindow& window_;
  Downloader& downloader_;
  ManifestFetch fetchManifest_;
  std::string manifestUrl_;
  std::string programDirectory_;
  std::string publicKey_;
  std::string iniPath_;
  std::string datPath_;
  TickClock clock_;
  struct ProgressReport {
    std::int64_t totalLength;
    int speedKBps;
    int percent;
  };
  std::optional<ProgressReport> pendingProgress_;
  // When the running transfer's progress was shown last; empty before its first report.
  std::optional<std::int64_t> progressShownAt_;
  bool ended_ = false;
  bool runStarted_ = false;
  std::optional<sys::FileLock> instanceLock_;
};

}  // namespace vela
