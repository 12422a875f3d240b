// Plain records of the store's rows, without any SQLite dependency.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/time.hpp"
#include "common/uuid.hpp"
#include "database/job_status.hpp"

namespace orvane::database {

// The select list of every query that reads a JobRecord, in field order.
inline constexpr std::string_view JOB_COLUMNS =
    "id, original_name, source_path, prepared_path, mime_type, size, printer, media, sides, "
    "fit_to_page, color, copies, page_count, total_pages, completed_pages, submitted_by_kind, "
    "submitted_by_id, submitted_by_name, reprint_of_job_id, status, status_message, request_id, "
    "created_at, updated_at, display_name";

// The select list of every query that reads a DeviceRecord (never the token hash).
inline constexpr std::string_view DEVICE_COLUMNS =
    "id, name, system_name, remark, enabled, imported, token_hint, created_at, last_seen_at, "
    "revoked_at, revoked_by";

inline constexpr std::string_view ADMIN_COLUMNS =
    "id, username, password_hash, created_at, last_login_at";

inline constexpr std::string_view ADMIN_SESSION_COLUMNS =
    "token_hash, admin_id, created_at, expires_at";

inline constexpr std::string_view INVITATION_COLUMNS =
    "code_hash, server_url, created_at, expires_at, consumed_at";

inline constexpr std::string_view JOB_EVENT_COLUMNS =
    "id, job_id, status, message, completed_pages, occurred_at";

// Submitter name of jobs whose origin is not known.
inline constexpr std::string_view UNKNOWN_SUBMITTER_NAME = "来源未知";

// Placeholder device names, never kept as a device's system name.
inline constexpr std::array<std::string_view, 5> GENERIC_DEVICE_NAMES = {
    "新设备", "已迁移设备", "Android 手机", "iPhone 或 iPad", "Orvane 设备"};

// One row of `jobs`, fields in JOB_COLUMNS order.
struct JobRecord {
  Uuid id;
  std::string original_name;
  std::filesystem::path source_path;
  std::optional<std::filesystem::path> prepared_path;
  std::string mime_type;
  std::uint64_t size = 0;
  std::string printer;
  std::string media;
  std::string sides;
  bool fit_to_page = false;
  bool color = false;
  std::uint8_t copies = 1;
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint32_t> total_pages;
  std::optional<std::uint32_t> completed_pages;
  std::optional<std::string> submitted_by_kind;  // "admin", "device" or "unknown"
  std::optional<Uuid> submitted_by_id;
  std::string submitted_by_name{UNKNOWN_SUBMITTER_NAME};
  std::optional<Uuid> reprint_of_job_id;
  JobStatus status = JobStatus::ready;  // stored as its text
  std::string status_message;
  std::optional<std::string> request_id;
  Timestamp created_at;
  Timestamp updated_at;
  std::optional<std::string> display_name;
};

// One row of `job_events`.
struct JobEventRecord {
  std::int64_t id = 0;
  Uuid job_id;
  JobStatus status = JobStatus::ready;  // stored as its text
  std::string message;
  std::optional<std::uint32_t> completed_pages;
  Timestamp occurred_at;
};

struct AdminRecord {
  Uuid id;
  std::string username;
  std::string password_hash;  // PHC string
  Timestamp created_at;
  std::optional<Timestamp> last_login_at;
};

struct AdminSessionRecord {
  std::string token_hash;
  Uuid admin_id;
  Timestamp created_at;
  Timestamp expires_at;
};

struct DeviceRecord {
  Uuid id;
  std::string name;
  std::optional<std::string> system_name;
  std::optional<std::string> remark;
  bool enabled = true;
  bool imported = false;
  std::optional<std::string> token_hint;
  Timestamp created_at;
  std::optional<Timestamp> last_seen_at;
  std::optional<Timestamp> revoked_at;
  std::optional<std::string> revoked_by;  // "device" or "administrator"
};

struct InvitationRecord {
  std::string code_hash;
  std::string server_url;
  Timestamp created_at;
  Timestamp expires_at;
  std::optional<Timestamp> consumed_at;
};

}  // namespace orvane::database
