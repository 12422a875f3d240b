// Reading the files of the earlier file-based data folder: "config.json" and
// "jobs.json". Pure parsing; the import itself is in legacy_import.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/settings.hpp"

namespace orvane::database::detail {

// One job of "jobs.json" as the earlier program wrote it.
struct NodeJob {
  Uuid id;
  std::string original_name;
  std::string source_path;
  std::optional<std::string> prepared_path;
  std::string mime_type = "application/octet-stream";
  std::uint64_t size = 0;
  std::string printer;
  std::string media;
  std::string sides;
  bool fit_to_page = false;
  bool color = false;
  std::uint8_t copies = 0;
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint32_t> total_pages;
  std::optional<std::uint32_t> completed_pages;
  std::string status;
  std::string status_message;
  std::optional<std::string> request_id;
  Timestamp created_at;
  Timestamp updated_at;
};

// The settings of "config.json": the defaults with the members it gives.
Result<Settings> parse_legacy_settings(std::string_view text);

// The jobs of "jobs.json", in file order.
Result<std::vector<NodeJob>> parse_node_jobs(std::string_view text);

// Jobs caught by a stop, and jobs whose status or sides later reads would
// refuse, become failed with the interrupted message.
void apply_import_rules(NodeJob& job);

}  // namespace orvane::database::detail
