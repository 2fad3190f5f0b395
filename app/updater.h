// The updater's flow, written once for every front-end: the update-flag gate, the manifest
// check, the release information, the update run, the progress display and the one way the
// program ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "app/updater_window.h"
#include "downloader/downloader.h"

namespace vela {

// Fetches the manifest: the body bytes, or empty bytes when nothing (or an incomplete body)
// came. Implemented per platform (libcurl, WinINet).
using ManifestFetch = std::function<std::string(const std::string& url)>;

class Updater {
 public:
  // `programDirectory` is GBK text without trailing separator (sys::programDirectory() in the
  // front-ends, a temporary directory in tests).
  Updater(UpdaterWindow& window, Downloader& downloader, ManifestFetch fetchManifest,
          std::string manifestUrl, std::string programDirectory);

  // The window's created handler. Returns false when the program ends here (the gate is closed,
  // silently; or the manifest was rejected, after its message box); the window is then never
  // shown. On true the window has been centred and given its icon and is to be shown.
  bool CheckForUpdate();
  // Run by the front-end's first activation once the controls exist.
  void ShowReleaseInfo();
  // The upgrade button's click handler.
  void RunUpdate();
  // The cancel button's click handler and the window's destroy handler.
  void CancelAndExit();

  // The Downloader's callbacks, registered by the update run.
  void ShowTransferProgress(const std::string& localPath, std::int64_t totalLength, int speedKBps, int percent);
  void OnTransferStatus(const std::string& url, int statusCode, const std::string& message, int percent);

  // True once the program has been ended; nothing of the flow runs after that.
  bool ended() const { return ended_; }

 private:
  void EndProgram();

  UpdaterWindow& window_;
  Downloader& downloader_;
  ManifestFetch fetchManifest_;
  std::string manifestUrl_;
  std::string programDirectory_;
  std::string iniPath_;
  std::string datPath_;
  bool ended_ = false;
};

}  // namespace vela
