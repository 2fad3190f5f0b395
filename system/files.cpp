// The parts of system/system.h that are the same on every platform: the file classes on the
// platform's primitives (system/native_file.h), whole reads and writes, temporary names.
#include <algorithm>
#include <random>

#include "system/native_file.h"
#include "system/system.h"

namespace vela::sys {

bool writeAll(const FileHandle& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::int64_t written = writeSome(file, bytes);
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool InputFile::open(const std::string& path) {
  std::int64_t size = 0;
  FileHandle file = openForReading(path, size);
  // A file that cannot be opened leaves the one open before as it was.
  if (!file.isOpen()) return false;
  file_ = std::move(file);
  size_ = size;
  position_ = 0;
  return true;
}

std::int64_t InputFile::readInto(std::string& out, std::size_t count) {
  if (!file_.isOpen()) return -1;
  const std::size_t held = out.size();
  out.resize(held + count);
  const std::int64_t got = readSome(file_, out.data() + held, count);
  out.resize(held + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got > 0) position_ += got;
  return got;
}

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

bool AppendFile::open(const std::string& path) {
  close();
  if (!fileChangeAllowed(path)) return false;
  std::int64_t size = 0;
  file_ = openForAppending(path, size);
  size_ = file_.isOpen() ? size : 0;
  return file_.isOpen();
}

bool AppendFile::append(std::string_view bytes) {
  if (!isOpen() || !writeAll(file_, bytes)) return false;
  size_ += static_cast<std::int64_t>(bytes.size());
  return true;
}

void AppendFile::close() {
  file_.close();
  size_ = 0;
}

LockResult FileLock::tryLock(const std::string& path) {
  if (file_.isOpen()) return LockResult::Taken;
  return lockFile(path, file_);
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
