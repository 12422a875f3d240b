// Start-up configuration, read once from the environment and never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace orvane::runtime {

struct ServerConfig {
  std::filesystem::path data_dir;
  std::string setup_code;
  std::optional<std::string> public_url;
  boost::asio::ip::address host;
  std::uint16_t port = 6176;
};

}  // namespace orvane::runtime
