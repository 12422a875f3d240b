// The file-name rules shared by uploads, previews and the queue worker.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::queue {

// The most characters (Unicode scalar values) a sanitised name keeps.
inline constexpr std::size_t MAX_FILE_NAME_CHARS = 180;

// The name used when nothing usable is left of a client's name.
inline constexpr std::string_view UNNAMED_FILE = "unnamed-file";

// The longest file name (one path component) the file systems accept, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// A client's file name made into one safe path component: the last ordinary
// component of the name read as a "/" path; control characters and
// \ / : * ? " < > | replaced by "_"; white space runs collapsed to one space;
// leading dots and surrounding spaces removed (trailing dots stay); cut to
// MAX_FILE_NAME_CHARS keeping the extension; "unnamed-file" when empty.
// Invalid UTF-8 in the input is read as U+FFFD.
std::string sanitize_file_name(std::string_view name);

// The extension of the path's file name with A-Z lowered; empty when there is
// no file name, no extension, or the extension is not valid UTF-8.
std::string file_extension_lowercase(const std::filesystem::path& path);

// The name cut to at most `max_bytes` bytes at a character boundary, keeping
// "." and the extension at its end when they fit; for names stored on disk.
// A name that already fits is returned unchanged.
std::string fit_file_name_bytes(std::string_view name, std::size_t max_bytes = MAX_FILE_NAME_BYTES);

// The file name of a "/" path by the rules above: none for "", "/", ".",
// "..", "a/.." and the like.
std::optional<std::string_view> path_file_name(std::string_view path);

// The extension of a file name: the text after its last "."; none without a
// dot, when the only dot is the first character, and for "..".
std::optional<std::string_view> file_name_extension(std::string_view file_name);

}  // namespace orvane::queue
