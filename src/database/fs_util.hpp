// File-system services of the store (internal).
#pragma once

#include <filesystem>
#include <string>

#include "common/error.hpp"

namespace orvane::database::detail {

// The operating system's message for an errno value, e.g.
// "No such file or directory (os error 2)".
Error os_error(int error_number);

}  // namespace orvane::database::detail

namespace orvane::database::blocking {

// Metadata (following symbolic links) can be read.
bool path_exists(const std::filesystem::path& path);

// Metadata (following symbolic links) says regular file; any failure is false.
bool is_regular_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; the OS error, or "stream did not contain
// valid UTF-8" when the bytes are not UTF-8.
Result<std::string> read_text_file(const std::filesystem::path& path);

// Creates the folder and its missing parents with mode 0777 before the umask;
// an existing folder is fine.
Status create_dir_all(const std::filesystem::path& path);

}  // namespace orvane::database::blocking
