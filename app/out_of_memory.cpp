/*
 * Stores the front-end's out-of-memory end, installs it as the new handler, and runs it before
 * exiting.
 */
#include "app/out_of_memory.h"

#include <cstdlib>
#include <new>

namespace vela {
namespace {

OutOfMemoryEnd theEnd = nullptr;

}  // namespace

void setOutOfMemoryEnd(OutOfMemoryEnd end) {
  theEnd = end;
  std::set_new_handler(end);
}

void endOutOfMemory() noexcept {
  if (theEnd != nullptr) theEnd();
  std::_Exit(0);
}

}  // namespace vela
