// vela-updater.exe: COM for the one thread, the process-wide objects, the window and its loop.
#include <windows.h>
#include <objbase.h>

#include <memory>
#include <optional>
#include <string>

#include "app/out_of_memory.h"
#include "app/program_directory.h"
#include "app/texts.h"
#include "app/updater.h"
#include "downloader/downloader.h"
#include "platform/win32/msxml_component.h"
#include "platform/win32/win32_window.h"
#include "platform/win32/winhttp_component.h"
#include "platform/win32/wininet_fetch.h"

#ifndef VELA_PUBLIC_KEY
#error "VELA_PUBLIC_KEY is set by the build (the CMake cache variable of the same name; empty: no check)"
#endif

namespace {

// A failed allocation ends the program after its message box.
void outOfMemory() {
  MessageBoxA(nullptr, std::string(vela::texts::kOutOfMemoryText).c_str(),
              std::string(vela::texts::kOutOfMemoryTitle).c_str(), MB_OK);
  ExitProcess(0);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  vela::setOutOfMemoryEnd(&outOfMemory);
  // Without a program directory there is no vela.ini to ask: the updater ends as with a closed
  // gate instead of using files somewhere else.
  const std::optional<std::string> directory = vela::programDirectory();
  if (!directory) return 0;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  auto window = std::make_unique<vela::win32::Win32Window>(instance);
#ifdef VELA_HTTP_MSXML
  auto downloader = std::make_unique<vela::Downloader>(&vela::win32::createServerXmlHttp);
#else
  auto downloader = std::make_unique<vela::Downloader>(vela::win32::winHttpComponentFactory());
#endif
  auto updater = std::make_unique<vela::Updater>(*window, *downloader, vela::win32::wininetManifestFetch(),
                                                 std::string(VELA_MANIFEST_URL), *directory,
                                                 std::string(VELA_PUBLIC_KEY));
  if (window->create() != nullptr && !updater->ended()) vela::win32::Win32Window::runMessageLoop();

  // The release order of the process-wide objects: the window, the flow's texts, the
  // Downloader last (its release aborts a running transfer and frees its component).
  window.reset();
  updater.reset();
  downloader.reset();
  CoUninitialize();
  return 0;
}
