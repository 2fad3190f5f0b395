// vela-updater on Linux. A client may start it at every launch, so the closed update-flag gate
// must cost next to nothing: this executable links neither GTK nor libcurl (loading them alone
// takes tens of milliseconds). Only when the flag in vela.ini is exactly "1" does it load its GUI
// part - a shared library carried inside this file - from memory and hand over to it.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/ini_file.h"
#include "app/program_directory.h"
#include "app/texts.h"
#include "platform/gtk/gui_main.h"

#ifndef VELA_MANIFEST_URL
#error "VELA_MANIFEST_URL is set by the build (the CMake cache variable of the same name)"
#endif
#ifndef VELA_GUI_LIBRARY
#error "VELA_GUI_LIBRARY is set by the build: the path of the GUI part to carry"
#endif

// The GUI part's bytes, placed in the read-only data by the assembler.
extern "C" const unsigned char vela_gui_library[];
extern "C" const unsigned char vela_gui_library_end[];
asm(".section .rodata\n"
    ".balign 64\n"
    ".global vela_gui_library\n"
    "vela_gui_library:\n"
    ".incbin \"" VELA_GUI_LIBRARY
    "\"\n"
    ".global vela_gui_library_end\n"
    "vela_gui_library_end:\n"
    ".previous\n");

namespace {

bool writeAll(int fd) {
  const unsigned char* bytes = vela_gui_library;
  std::size_t left = static_cast<std::size_t>(vela_gui_library_end - vela_gui_library);
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written <= 0) return false;
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return true;
}

// Loads the carried GUI part through an anonymous memory file, or, where there is none, through a
// temporary file that is removed at once; null (with a note on stderr) when it cannot be loaded.
VelaGuiMain loadGui() {
  std::string path;
  int fd = memfd_create("vela-updater-gui", MFD_CLOEXEC);
  if (fd >= 0) {
    path = "/proc/self/fd/" + std::to_string(fd);
  } else {
    const char* tmp = std::getenv("TMPDIR");
    path = std::string(tmp && *tmp ? tmp : "/tmp") + "/vela-updater-gui.XXXXXX";
    fd = mkstemp(path.data());
    if (fd < 0) return nullptr;
  }
  void* library = writeAll(fd) ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  close(fd);
  if (path.rfind("/proc/", 0) != 0) unlink(path.c_str());
  if (!library) {
    const char* reason = dlerror();
    std::fprintf(stderr, "vela-updater: cannot load its window: %s\n", reason ? reason : "write failed");
    return nullptr;
  }
  return reinterpret_cast<VelaGuiMain>(dlsym(library, "vela_gui_main"));
}

}  // namespace

int main() {
  // Without a program directory there is no vela.ini to ask: the updater ends as with a closed
  // gate instead of using files somewhere else.
  const std::optional<std::string> directory = vela::programDirectory();
  if (!directory) return 0;
  // The gate: anything but exactly "1" ends here, silently, with no display and no network.
  const std::string iniPath = vela::iniPathIn(*directory);
  if (vela::readIniValue(iniPath, vela::texts::kSection, vela::texts::kUpdateFlagKey) !=
      vela::texts::kFlagOn) {
    return 0;
  }
  if (VelaGuiMain guiMain = loadGui()) guiMain(VELA_MANIFEST_URL, directory->c_str());
  return 0;
}
