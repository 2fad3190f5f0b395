// Prints the program directory of this executable as its GBK bytes, or "none": run by the
// program-directory test from directories of its choosing.
#include <cstdio>

#include "app/program_directory.h"

int main() {
  const auto directory = vela::programDirectory();
  if (!directory) {
    std::fputs("none", stdout);
  } else {
    std::fwrite(directory->data(), 1, directory->size(), stdout);
  }
  return 0;
}
