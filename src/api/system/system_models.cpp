/*
 * Turns the answer structs of the system operations into compact JSON, appended to a caller's
 * string. Flat objects go through ObjectWriter, which is closed once the last member is written.
 * Answers that embed model types write their own braces and let the shared model writers add
 * members between them. The order of the calls is the order of the members in the output.
 */
#include "api/system/system_models.hpp"

#include "common/json.hpp"
#include "model/json_writer.hpp"

namespace orvane::api {
namespace {

using model::detail::ObjectWriter;

// Writes the commas itself, before each element but the first: no texts give [], two give
// ["a","b"].
void append_text_array(const std::vector<std::string>& texts, std::string& out) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    append_json_string(out, texts[i]);
  }
  out.push_back(']');
}

// Writes only the object; the caller has to write the member key before it.
void serialize_server_info(const ServerInfo& info, std::string& out) {
  ObjectWriter w(out);
  w.text("name", info.name);
  w.text_if("displayName", info.display_name);
  w.close();
}

}  // namespace

void serialize_health_status(const HealthStatus& health, std::string& out) {
  ObjectWriter w(out);
  w.boolean("ok", health.ok);
  w.text_if("serverVersion", health.server_version);
  w.text_if("apiVersion", health.api_version);
  w.close();
}

void serialize_server_status(const ServerStatus& status, std::string& out) {
  // Written with the shared member writers, which put the commas themselves.
  out.push_back('{');
  // Writes key and value together or nothing at all, so an absent text leaves no dangling key.
  const auto text_member = [&out](std::string_view key, const std::optional<std::string>& text) {
    if (!text) return;
    model::append_member_key(out, key);
    append_json_string(out, *text);
  };
  text_member("serverVersion", status.server_version);
  text_member("apiVersion", status.api_version);
  // Writes its own "config" key, as the capabilities writer does for its member, so no
  // append_member_key comes before it. The plain arrays and flags here do need one.
  model::serialize_config(status.config, out);
  model::append_member_key(out, "printers");
  append_text_array(status.printers, out);
  model::serialize_capabilities(status.capabilities, out);
  model::append_member_key(out, "urls");
  append_text_array(status.urls, out);
  model::append_member_key(out, "secure");
  // A bare JSON literal, without quotes.
  out.append(status.secure ? "true" : "false");
  model::serialize_job_list(status.jobs, out);
  // The key is written inside the test, so without a server the member disappears entirely.
  if (status.server) {
    model::append_member_key(out, "server");
    serialize_server_info(*status.server, out);
  }
  if (status.printer_details) model::serialize_printer_details(status.printer_details, out);
  out.push_back('}');
}

void serialize_printer_list(const std::vector<model::Printer>& printers, std::string& out) {
  out.push_back('{');
  model::append_member_key(out, "printers");
  model::serialize_printers(printers, out);
  out.push_back('}');
}

// The capabilities sit beside "printer" in the same object, because the model writer adds a member
// and not an object of its own.
void serialize_printer_capabilities_response(const PrinterCapabilitiesResponse& response,
                                             std::string& out) {
  out.push_back('{');
  model::append_member_key(out, "printer");
  append_json_string(out, response.printer);
  model::serialize_capabilities(response.capabilities, out);
  out.push_back('}');
}

// The braces are all that is added here; the key comes from the config writer.
void serialize_config_answer(const model::ConfigView& config, std::string& out) {
  out.push_back('{');
  model::serialize_config(config, out);
  out.push_back('}');
}

// "message" is the one member that may be missing; the others are written for every status.
void serialize_update_status(const UpdateStatus& status, std::string& out) {
  ObjectWriter w(out);
  w.text("currentVersion", status.current_version);
  w.text("latestVersion", status.latest_version);
  w.boolean("updateAvailable", status.update_available);
  w.boolean("installSupported", status.install_supported);
  w.text("state", status.state);
  w.time("releasedAt", status.released_at);
  w.text_if("message", status.message);
  w.close();
}

void serialize_update_install_accepted(const UpdateInstallAccepted& accepted, std::string& out) {
  ObjectWriter w(out);
  w.boolean("accepted", accepted.accepted);
  w.text("targetVersion", accepted.target_version);
  w.text("message", accepted.message);
  w.close();
}

}  // namespace orvane::api
