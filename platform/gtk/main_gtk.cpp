// vela-updater on Linux. A client may start it at every launch, so the closed update-flag gate
// must cost next to nothing: this executable links neither GTK nor libcurl (loading them alone
// takes tens of milliseconds). Only when the flag in vela.ini is exactly "1" does it load its GUI
// part - a shared library carried inside this file - from memory and hand over to it.
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "app/commit.h"
#include "app/ini_file.h"
#include "app/out_of_memory.h"
#include "app/program_directory.h"
#include "app/update_gate.h"
#include "platform/gtk/gui_main.h"

#ifndef VELA_MANIFEST_URL
#error "VELA_MANIFEST_URL is set by the build (the CMake cache variable of the same name)"
#endif
#ifndef VELA_PUBLIC_KEY
#error "VELA_PUBLIC_KEY is set by the build (the CMake cache variable of the same name; empty: no check)"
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

// Loads the carried GUI part from an anonymous memory file: its code never touches a file system
// that others can write. Null (with a line on stderr) when it cannot be loaded; the program then
// ends as with a closed gate.
VelaGuiMain loadGui() {
  const int fd = memfd_create("vela-updater-gui", MFD_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "vela-updater: cannot make the memory file for its window: %s\n",
                 std::strerror(errno));
    return nullptr;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const bool written = writeAll(fd);
  void* library = written ? dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL) : nullptr;
  close(fd);
  if (!library) {
    const char* reason = written ? dlerror() : std::strerror(errno);
    std::fprintf(stderr, "vela-updater: cannot load its window: %s\n", reason ? reason : "unknown error");
    return nullptr;
  }
  return reinterpret_cast<VelaGuiMain>(dlsym(library, "vela_gui_main"));
}

// Before the window is loaded there is no box to show: the line on stderr, then the end.
void endForLackOfMemory() {
  reportOutOfMemory();
  _exit(0);
}

}  // namespace

int main() {
  vela::setOutOfMemoryEnd(&endForLackOfMemory);
  // Without a program directory there is no vela.ini to ask: the updater ends as with a closed
  // gate instead of using files somewhere else.
  const std::optional<std::string> directory = vela::programDirectory();
  if (!directory) return 0;
  // A commit cut off by a crash is finished (or rolled back) first: one look for its journal.
  vela::recoverCommit(*directory);
  // The gate: anything but exactly "1" ends here, silently, with no display and no network.
  if (!vela::updateGateOpen(vela::iniPathIn(*directory))) return 0;
  if (VelaGuiMain guiMain = loadGui()) guiMain(VELA_MANIFEST_URL, VELA_PUBLIC_KEY, directory->c_str());
  return 0;
}
