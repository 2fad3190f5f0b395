// The parts of system/system.h that are the same on every platform: reading on
// InputFile::readInto, temporary names.
#include <algorithm>
#include <random>

#include "system/system.h"

namespace vela::sys {

bool InputFile::readRest(std::string& out) {
  constexpr std::size_t kMore = 65536;
  const std::uint64_t rest = static_cast<std::uint64_t>(std::max<std::int64_t>(size_ - position_, 0));
  if (rest >= out.max_size() - out.size() - kMore - 1) return false;
  // One byte more than promised, so that a file that has not changed is read whole by this one
  // call and the next one only finds its end.
  std::size_t ask = static_cast<std::size_t>(rest) + 1;
  out.reserve(out.size() + ask + kMore);
  for (;;) {
    const std::int64_t got = readInto(out, ask);
    if (got == 0) return true;
    if (got < 0) return false;
    ask = kMore;
  }
}

bool readFile(const std::string& path, std::string& contents) {
  contents.clear();
  InputFile file;
  if (file.open(path) && file.readRest(contents)) return true;
  contents.clear();
  return false;
}

std::string temporaryNameFor(const std::string& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i) name += kLetters[pick(generator)];
  return name;
}

}  // namespace vela::sys
