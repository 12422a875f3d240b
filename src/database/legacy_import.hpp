// One-time import of the earlier file-based data folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.hpp"
#include "database/database.hpp"

namespace orvane::database {

inline constexpr std::string_view LEGACY_IMPORT_KEY = "node_data_import_v1";
inline constexpr std::string_view LEGACY_INTERRUPTED_MESSAGE =
    "服务上次运行时中断；请确认打印机状态后重试";

namespace blocking {

// Imports "config.json", "pairing-token" and "jobs.json" in one transaction
// unless the meta record says it was done; creates the settings row.
Status import_legacy_data(const Database& db, const std::filesystem::path& data_dir);

Result<bool> legacy_import_done(const Database& db);

}  // namespace blocking

}  // namespace orvane::database
