// The test seam of system/system.h: one hook asked before every change to a file.
#include "system/system.h"

namespace vela::sys {
namespace {

FileChangeHook& hook() {
  static FileChangeHook installed;
  return installed;
}

}  // namespace

void setFileChangeHook(FileChangeHook installed) {
  hook() = std::move(installed);
}

bool fileChangeAllowed(const std::string& path) {
  return !hook() || hook()(path);
}

}  // namespace vela::sys
