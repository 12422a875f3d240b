// What a stopped server left of uploads and reprints that no job took over.
#pragma once

#include <cstddef>
#include <filesystem>

#include "common/error.hpp"
#include "database/database.hpp"

namespace orvane::uploads {

// Removes, from the data folder, the files that the server itself names and
// that no job refers to: stored uploads and reprint copies in "inbox"
// ("<ms>-<uuid>-<name>"), preview and reprint PDFs in "prepared"
// ("upload-<uuid>.pdf", "reprint-<uuid>.pdf"), and folders in "prepared"
// named by the id of no job. A request that stopped with the server (a file
// half received, or whole but not yet taken by its job) leaves such files.
// Only for the start, before requests are served. Gives how many were removed.
Result<std::size_t> remove_unowned_files(const database::Database& db,
                                         const std::filesystem::path& data_dir);

}  // namespace orvane::uploads
