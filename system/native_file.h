// The few file primitives that each platform gives the portable parts of the system layer
// (system/files.cpp, system/private_file.cpp): opening a file the platform's way, and single
// reads, writes and flushes of an open FileHandle. Implemented in system/posix/system_posix.cpp
// and system/win32/system_win32.cpp; not for use outside system/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/system.h"

namespace vela::sys {

// Opens a file to read from its start, shared with other readers and writers; its length goes
// to `size`. Closed when it cannot be opened.
FileHandle openForReading(const std::string& path, std::int64_t& size);

// Opens a file to append to as AppendFile::open describes (created when missing, no other
// writer, never through a link), placed at its end, whose length goes to `size`. Closed when
// it cannot be opened.
FileHandle openForAppending(const std::string& path, std::int64_t& size);

// Opens or creates the lock file and takes its exclusive lock without waiting; `file` holds it
// when the answer is LockResult::Taken.
LockResult lockFile(const std::string& path, FileHandle& file);

// Creates a file that did not exist (no link of that name is followed), for writing, readable
// by its owner alone where the platform has file modes. Closed when it cannot be created.
FileHandle createNewFile(const std::filesystem::path& path);

// Reads up to `count` bytes into `into`: the number read, 0 at the end of the file, -1 on a
// failure. The platform may read fewer than asked.
std::int64_t readSome(const FileHandle& file, char* into, std::size_t count);

// Writes from the start of `bytes`: the number written, 0 or less on a failure. The platform
// may write fewer than given.
std::int64_t writeSome(const FileHandle& file, std::string_view bytes);

// Writes all of `bytes` (system/files.cpp).
bool writeAll(const FileHandle& file, std::string_view bytes);

// Flushes what was written to the file to disk.
bool flushToDisk(const FileHandle& file);

// The platform's reason for the last failed file operation, as text.
std::string lastErrorText();

}  // namespace vela::sys
