// The updater's whole flow in the GTK window, with the manifest and the files over libcurl: the
// part of vela-updater that runs once the update-flag gate is open (see main_gtk.cpp).
#include "platform/gtk/gui_main.h"

#include "app/out_of_memory.h"
#include "app/updater.h"
#include "downloader/downloader.h"
#include "platform/curl/curl_http_component.h"
#include "platform/curl/curl_manifest_fetch.h"
#include "platform/gtk/gtk_window.h"

// The window is made hidden and the update check runs as its created handler; GTK starts only
// when the check needs the display (its message box, or centring the window). Every path ends
// with exit code 0.
extern "C" int vela_gui_main(const char* manifestUrl, const char* publicKey, const char* programDirectory) {
  vela::setOutOfMemoryEnd(&vela::endForLackOfMemory);
  vela::GtkUpdaterWindow window;
  // While a transfer waits for its answer, the window's events are handled: the progress shows
  // and a cancel or a close ends the program at once.
  vela::Downloader downloader(vela::curlComponentFactory([&window] { window.runPendingEvents(); }));
  vela::Updater updater(window, downloader, vela::curlManifestFetch(), manifestUrl, programDirectory,
                        publicKey);
  if (window.create()) window.run();
  return 0;
}
