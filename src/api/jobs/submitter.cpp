/*
 * Looks up the caller's row by id, among administrators or devices, and copies the resulting kind,
 * id and name into a job record.
 */
#include "api/jobs/submitter.hpp"

#include "database/accounts.hpp"
#include "database/devices.hpp"

namespace orvane::api::jobs {

Result<Submitter> resolve_submitter(const database::Database& db,
                                    const vivo::CallerIdentity& caller) {
  if (caller.is_admin()) {
    ORVANE_TRY(auto admin, database::blocking::find_admin_by_id(db, caller.id));
    if (!admin) return Error(std::string(ADMIN_SESSION_GONE));
    return Submitter{"admin", admin->id, admin->username};
  }
  ORVANE_TRY(auto device, database::blocking::find_device_by_id(db, caller.id));
  if (!device) return Error(std::string(DEVICE_GONE));
  return Submitter{"device", device->id, device->name};
}

// The name is copied along with the id, so the job keeps the name held at submission even if the
// account or device is renamed later.
void set_submitter(database::JobRecord& job, const Submitter& submitter) {
  job.submitted_by_kind = submitter.kind;
  job.submitted_by_id = submitter.id;
  job.submitted_by_name = submitter.name;
}

}  // namespace orvane::api::jobs
