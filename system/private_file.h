// A new file for a secret (the vendor tool's private key): created only where no file of that
// name exists, readable and writable by its owner alone on POSIX (mode 0600; on Windows the
// directory's inherited access applies), and removed again when it cannot be written whole.
// Implemented in system/private_file.cpp, on the file primitives of each platform.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vela::sys {

// False, with the reason in `error`, when the file exists already (a symbolic link or directory
// of that name included) or cannot be created, written or flushed to disk.
bool createPrivateFile(const std::filesystem::path& path, std::string_view contents, std::string& error);

}  // namespace vela::sys
