// The response models of the API and their compact JSON writers.
//
// Every writer appends to `out` directly, members in the model's order, with
// no white space; optional members are left out when absent (except `requestId`
// of a job, written as null); date-times are written in the API form "…Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/time.hpp"
#include "common/uuid.hpp"
#include "model/enums.hpp"

namespace orvane::model {

struct Submitter {
  SubmitterKind kind = SubmitterKind::unknown;
  std::optional<Uuid> id;
  std::string name;

  friend bool operator==(const Submitter&, const Submitter&) = default;
};

// A print job as clients see it.
struct Job {
  Uuid id;
  std::string original_name;
  std::optional<std::string> display_name;
  std::uint64_t size = 0;
  std::string mime_type;
  JobStatus status = JobStatus::ready;
  std::string status_message;
  std::string printer;
  std::uint8_t copies = 1;
  std::optional<std::uint32_t> page_count;
  std::optional<std::uint32_t> total_pages;
  std::optional<std::uint32_t> completed_pages;
  Sides sides = Sides::one_sided;
  std::string media;
  bool fit_to_page = false;
  bool color = false;
  std::optional<std::string> request_id;  // written as null when absent
  std::optional<Submitter> submitted_by;
  std::optional<Uuid> reprint_of_job_id;
  Timestamp created_at;
  Timestamp updated_at;

  friend bool operator==(const Job&, const Job&) = default;
};

// One entry of a job's history.
struct JobEvent {
  JobStatus status = JobStatus::ready;
  std::string message;
  std::optional<std::uint32_t> completed_pages;
  Timestamp occurred_at;

  friend bool operator==(const JobEvent&, const JobEvent&) = default;
};

struct JobDetail {
  Job job;
  std::optional<std::vector<JobEvent>> events;
};

struct UploadResult {
  std::vector<Job> jobs;
};

// The print and server configuration as clients see it.
struct ConfigView {
  std::string printer;
  std::string media;
  Sides sides = Sides::one_sided;
  bool fit_to_page = false;
  bool color = false;
  std::uint8_t copies = 1;
  bool auto_print = false;
  std::string public_url;  // always written, empty when none is set
  std::uint16_t max_upload_mb = 0;
  std::optional<std::string> wps_cli_path;  // only for the administrator

  friend bool operator==(const ConfigView&, const ConfigView&) = default;
};

// One printer with its state.
struct Printer {
  std::string name;
  std::optional<std::string> display_name;
  bool is_default = false;
  bool online = false;
  std::string state;  // "idle", "printing" or "stopped"
  std::optional<std::string> state_message;

  friend bool operator==(const Printer&, const Printer&) = default;
};

// One choice of one printer option.
struct CapabilityChoice {
  std::string value;
  bool selected = false;

  friend bool operator==(const CapabilityChoice&, const CapabilityChoice&) = default;
};

// Option key to its choices; the members are written in the order given here.
using CapabilityMap = std::vector<std::pair<std::string, std::vector<CapabilityChoice>>>;

// A paired device.
struct Device {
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
  std::optional<std::string> revoked_by;

  friend bool operator==(const Device&, const Device&) = default;
};

struct Admin {
  Uuid id;
  std::string username;
  Timestamp created_at;
  std::optional<Timestamp> last_login_at;

  friend bool operator==(const Admin&, const Admin&) = default;
};

struct AdminSession {
  Admin admin;
  Timestamp expires_at;
};

struct PairingLink {
  std::string link;
  Timestamp expires_at;
  std::uint32_t expires_in_seconds = 0;
};

// Whole objects.
void serialize_job(const Job& job, std::string& out);
void serialize_job_event(const JobEvent& event, std::string& out);
void serialize_job_detail(const JobDetail& detail, std::string& out);
void serialize_upload_result(const UploadResult& result, std::string& out);
void serialize_config_view(const ConfigView& config, std::string& out);
void serialize_printer(const Printer& printer, std::string& out);
void serialize_device(const Device& device, std::string& out);
void serialize_admin(const Admin& admin, std::string& out);
void serialize_admin_session(const AdminSession& session, std::string& out);
void serialize_pairing_link(const PairingLink& link, std::string& out);

// The bare printer list: [Printer, ...].
void serialize_printers(const std::vector<Printer>& printers, std::string& out);

// Member writers: each writes one member into an object that the caller has
// opened, preceded by "," unless it is the object's first member.
// "config": ConfigView.
void serialize_config(const ConfigView& config, std::string& out);
// "capabilities": {key: [CapabilityChoice, ...], ...}.
void serialize_capabilities(const CapabilityMap& capabilities, std::string& out);
// "jobs": [Job, ...].
void serialize_job_list(const std::vector<Job>& jobs, std::string& out);
// "printerDetails": [Printer, ...], or null when absent.
void serialize_printer_details(const std::optional<std::vector<Printer>>& printers,
                               std::string& out);

// Writes `"key":` into an open object, preceded by "," unless it is the
// object's first member. For the operations' own enclosing objects.
void append_member_key(std::string& out, std::string_view key);

}  // namespace orvane::model
