// Who submits new jobs: the calling administrator or device as stored now.
#pragma once

#include <string_view>

#include "common/error.hpp"
#include "database/database.hpp"
#include "database/records.hpp"
#include "vivo/caller_identity.hpp"

namespace orvane::api::jobs {

inline constexpr std::string_view ADMIN_SESSION_GONE = "管理员会话已失效";
inline constexpr std::string_view DEVICE_GONE = "配对设备不存在";

struct Submitter {
  std::string kind;  // "admin" or "device"
  Uuid id;
  std::string name;
};

// The administrator's user name or the device's name (whatever the device's
// state); "管理员会话已失效" or "配对设备不存在" when the row is gone. Blocking.
Result<Submitter> resolve_submitter(const database::Database& db,
                                    const vivo::CallerIdentity& caller);

// Puts the submitter into a new job's record.
void set_submitter(database::JobRecord& job, const Submitter& submitter);

}  // namespace orvane::api::jobs
