// File paths as texts: standardizing without touching the disk, and the user's home folder.
#pragma once

#include <string>
#include <string_view>

namespace orvane::vivo_core {

// An absolute path with "." and ".." resolved lexically and no trailing "/" (the root stays "/").
// A relative path counts from the current working folder. Symbolic links are not resolved and
// nothing on disk is consulted.
std::string standardizePath(std::string_view path);

// The last component of a standardized path ("" for the root).
std::string lastComponent(std::string_view path);

// The folder holding a standardized path (the root for a top-level item).
std::string parentPath(std::string_view path);

// `folder` + "/" + `name`, without doubling a "/".
std::string appendPath(std::string_view folder, std::string_view name);

// The current user's home folder: $HOME when set and not empty, else the password database.
std::string homeDirectory();

}  // namespace orvane::vivo_core
