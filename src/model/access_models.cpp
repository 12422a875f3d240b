/*
 * Writes the set-up, device list and invitation answers as JSON, and turns stored administrators
 * and devices into the API models that serialize_admin and serialize_device write.
 */
#include "model/access_models.hpp"

#include "model/json_writer.hpp"

namespace orvane::model {

using detail::ObjectWriter;

void serialize_setup_status(const SetupStatus& status, std::string& out) {
  ObjectWriter w(out);
  w.boolean("initialized", status.initialized);
  // Derived, not stored: initialized false gives true here and for setupCodeRequired.
  w.boolean("setupRequired", !status.initialized);
  w.text("apiVersion", "vivo-v1");
  w.boolean("setupCodeRequired", !status.initialized);
  w.close();
}

void serialize_device_list(const DeviceList& list, std::string& out) {
  ObjectWriter w(out);
  // This is `out` itself, so an empty list gives {"devices":[]}.
  std::string& devices = w.key("devices");
  devices.push_back('[');
  for (std::size_t i = 0; i < list.devices.size(); ++i) {
    if (i > 0) devices.push_back(',');
    serialize_device(list.devices[i], devices);
  }
  devices.push_back(']');
  w.close();
}

void serialize_invitation_exchange_response(const InvitationExchangeResponse& response,
                                            std::string& out) {
  ObjectWriter w(out);
  w.text("serverUrl", response.server_url);
  w.text("token", response.token);
  w.close();
}

Admin admin_model(const database::AdminRecord& admin) {
  return Admin{admin.id, admin.username, admin.created_at, admin.last_login_at};
}

Device device_model(const database::DeviceRecord& d) {
  // Filled by position: swapping neighbours of one type, such as enabled and imported, would still
  // compile.
  return Device{d.id,         d.name,       d.system_name,  d.remark,     d.enabled,   d.imported,
                d.token_hint, d.created_at, d.last_seen_at, d.revoked_at, d.revoked_by};
}

}  // namespace orvane::model
