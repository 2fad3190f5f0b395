// vela-updater on Linux: the update flow in a GTK window, the manifest and the files over libcurl.
#include "app/updater.h"
#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "platform/curl/curl_manifest_fetch.h"
#include "platform/gtk/gtk_window.h"
#include "platform/system.h"

#ifndef VELA_MANIFEST_URL
#error "VELA_MANIFEST_URL is set by the build (the CMake cache variable of the same name)"
#endif

// The window is made hidden and the update check runs as its created handler; GTK starts only
// when the check needs the display (its message box, or centring the window), so a closed gate
// ends here without opening a display or touching the network. Every path ends with exit code 0.
int main() {
  vela::GtkUpdaterWindow window;
  // While a transfer waits for its answer, the window's events are handled: the progress shows
  // and a cancel or a close ends the program at once.
  vela::Downloader downloader(vela::curlComponentFactory([&window] { window.runPendingEvents(); }));
  vela::Updater updater(window, downloader, vela::curlManifestFetch(), VELA_MANIFEST_URL,
                        vela::sys::programDirectory());
  window.setHandlers({
      .onFirstShow = [&updater] { updater.ShowReleaseInfo(); },
      .onUpgrade = [&updater] { updater.RunUpdate(); },
      .onCancel = [&updater] { updater.CancelAndExit(); },
  });

  if (updater.CheckForUpdate() && window.show()) window.run();
  return 0;
}
