// The models of the access and pairing answers that are not shared with the
// lower layers, their JSON writers, and the views of stored administrators
// and devices.
#pragma once

#include <string>
#include <vector>

#include "database/records.hpp"
#include "model/api_models.hpp"

namespace orvane::model {

// GET /api/setup/status.
struct SetupStatus {
  bool initialized = false;
};

// GET /api/admin/devices.
struct DeviceList {
  std::vector<Device> devices;
};

// POST /api/invitations/exchange.
struct InvitationExchangeResponse {
  std::string server_url;
  std::string token;
};

// {"initialized","setupRequired","apiVersion":"vivo-v1","setupCodeRequired"}.
void serialize_setup_status(const SetupStatus& status, std::string& out);
// {"devices":[Device, ...]}.
void serialize_device_list(const DeviceList& list, std::string& out);
// {"serverUrl","token"}.
void serialize_invitation_exchange_response(const InvitationExchangeResponse& response,
                                            std::string& out);

// The API views of stored records, every field copied as it is (never the
// password hash).
Admin admin_model(const database::AdminRecord& admin);
Device device_model(const database::DeviceRecord& device);

}  // namespace orvane::model
