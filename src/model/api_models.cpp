/*
 * Turns the API models into JSON text, appended to one string that the nested writers share.
 * Whole-object writers mostly open and close their braces through ObjectWriter, which tracks
 * commas itself; the member writers go through append_member_key, which reads the last character
 * of the text instead. Lists of models pass through append_array with the writer of their element,
 * so a job looks the same in a list and inside its detail.
 */
#include "model/api_models.hpp"

#include "common/json.hpp"
#include "model/json_writer.hpp"

namespace orvane::model {
namespace {

using detail::ObjectWriter;

// Writes the items in order with commas between them. `write` gets the item and the same string,
// so it must append exactly one JSON value. Two items give [a,b], none gives [].
template <class T, class Write>
void append_array(std::string& out, const std::vector<T>& items, Write write) {
  out.push_back('[');
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    write(item, out);
  }
  out.push_back(']');
}

void serialize_submitter(const Submitter& submitter, std::string& out) {
  ObjectWriter w(out);
  w.text("kind", submitter_kind_text(submitter.kind));
  // The id is optional: without one the member is left out, not written as null.
  w.uuid("id", submitter.id);
  w.text("name", submitter.name);
  w.close();
}

void serialize_choice(const CapabilityChoice& choice, std::string& out) {
  ObjectWriter w(out);
  w.text("value", choice.value);
  w.boolean("selected", choice.selected);
  w.close();
}

}  // namespace

// Judges by the last character alone: after "{" or in an empty string no comma is written, after
// anything else one is. An ObjectWriter open on the same string does not learn of the member, so
// if it has written none itself, its next key() would still count as the first and put no comma.
void append_member_key(std::string& out, std::string_view key) {
  if (!out.empty() && out.back() != '{') out.push_back(',');
  append_json_string(out, key);
  out.push_back(':');
}

void serialize_job(const Job& job, std::string& out) {
  ObjectWriter w(out);
  w.uuid("id", job.id);
  w.text("originalName", job.original_name);
  w.text_if("displayName", job.display_name);
  w.number("size", job.size);
  w.text("mimeType", job.mime_type);
  w.text("status", job_status_text(job.status));
  w.text("statusMessage", job.status_message);
  w.text("printer", job.printer);
  w.number("copies", std::uint64_t{job.copies});
  w.number("pageCount", job.page_count);
  w.number("totalPages", job.total_pages);
  w.number("completedPages", job.completed_pages);
  w.text("sides", sides_text(job.sides));
  w.text("media", job.media);
  w.boolean("fitToPage", job.fit_to_page);
  w.boolean("color", job.color);
  if (job.request_id) {
    w.text("requestId", *job.request_id);
  } else {
    // key() has already put the colon, so the bare null completes the member.
    w.key("requestId").append("null");
  }
  // key() runs before the nested writer starts, so the submitter's object follows its own key;
  // without a submitter neither is written.
  if (job.submitted_by) serialize_submitter(*job.submitted_by, w.key("submittedBy"));
  w.uuid("reprintOfJobId", job.reprint_of_job_id);
  w.time("createdAt", job.created_at);
  w.time("updatedAt", job.updated_at);
  w.close();
}

void serialize_job_event(const JobEvent& event, std::string& out) {
  ObjectWriter w(out);
  w.text("status", job_status_text(event.status));
  w.text("message", event.message);
  w.number("completedPages", event.completed_pages);
  w.time("occurredAt", event.occurred_at);
  w.close();
}

void serialize_job_detail(const JobDetail& detail, std::string& out) {
  ObjectWriter w(out);
  serialize_job(detail.job, w.key("job"));
  // Absent events leave the member out, while an empty history gives "events":[].
  if (detail.events) append_array(w.key("events"), *detail.events, serialize_job_event);
  w.close();
}

// The brace must come first: append_member_key in serialize_job_list sees it and writes no comma.
// No jobs give {"jobs":[]}.
void serialize_upload_result(const UploadResult& result, std::string& out) {
  out.push_back('{');
  serialize_job_list(result.jobs, out);
  out.push_back('}');
}

void serialize_config_view(const ConfigView& config, std::string& out) {
  ObjectWriter w(out);
  w.text("printer", config.printer);
  w.text("media", config.media);
  w.text("sides", sides_text(config.sides));
  w.boolean("fitToPage", config.fit_to_page);
  w.boolean("color", config.color);
  w.number("copies", std::uint64_t{config.copies});
  w.boolean("autoPrint", config.auto_print);
  w.text("publicUrl", config.public_url);
  w.number("maxUploadMb", std::uint64_t{config.max_upload_mb});
  // The member vanishes when config_from_settings was told to keep the path out.
  w.text_if("wpsCliPath", config.wps_cli_path);
  w.close();
}

void serialize_printer(const Printer& printer, std::string& out) {
  ObjectWriter w(out);
  w.text("name", printer.name);
  w.text_if("displayName", printer.display_name);
  w.boolean("isDefault", printer.is_default);
  w.boolean("online", printer.online);
  w.text("state", printer.state);
  w.text_if("stateMessage", printer.state_message);
  w.close();
}

void serialize_device(const Device& device, std::string& out) {
  ObjectWriter w(out);
  w.uuid("id", device.id);
  w.text("name", device.name);
  w.text_if("systemName", device.system_name);
  w.text_if("remark", device.remark);
  w.boolean("enabled", device.enabled);
  w.boolean("imported", device.imported);
  w.text_if("tokenHint", device.token_hint);
  w.time("createdAt", device.created_at);
  w.time("lastSeenAt", device.last_seen_at);
  w.time("revokedAt", device.revoked_at);
  w.text_if("revokedBy", device.revoked_by);
  w.close();
}

void serialize_admin(const Admin& admin, std::string& out) {
  ObjectWriter w(out);
  w.uuid("id", admin.id);
  w.text("username", admin.username);
  w.time("createdAt", admin.created_at);
  w.time("lastLoginAt", admin.last_login_at);
  w.close();
}

void serialize_admin_session(const AdminSession& session, std::string& out) {
  ObjectWriter w(out);
  serialize_admin(session.admin, w.key("admin"));
  w.time("expiresAt", session.expires_at);
  w.close();
}

void serialize_pairing_link(const PairingLink& link, std::string& out) {
  ObjectWriter w(out);
  w.text("link", link.link);
  w.time("expiresAt", link.expires_at);
  w.number("expiresInSeconds", std::uint64_t{link.expires_in_seconds});
  w.close();
}

void serialize_printers(const std::vector<Printer>& printers, std::string& out) {
  append_array(out, printers, serialize_printer);
}

void serialize_config(const ConfigView& config, std::string& out) {
  append_member_key(out, "config");
  serialize_config_view(config, out);
}

void serialize_capabilities(const CapabilityMap& capabilities, std::string& out) {
  append_member_key(out, "capabilities");
  // Constructed only after the key is written, because the constructor puts the "{" at once.
  ObjectWriter w(out);
  for (const auto& [option, choices] : capabilities) {
    // A key listed twice would be written twice, as nothing here merges options; an option without
    // choices gives [].
    append_array(w.key(option), choices, serialize_choice);
  }
  w.close();
}

void serialize_job_list(const std::vector<Job>& jobs, std::string& out) {
  append_member_key(out, "jobs");
  append_array(out, jobs, serialize_job);
}

void serialize_printer_details(const std::optional<std::vector<Printer>>& printers,
                               std::string& out) {
  append_member_key(out, "printerDetails");
  if (printers) {
    serialize_printers(*printers, out);
  } else {
    // Null tells an absent list from an empty one, which is written as [].
    out.append("null");
  }
}

}  // namespace orvane::model
