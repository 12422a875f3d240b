// The real server program for tests and benchmarks: started on 127.0.0.1 and
// a free port with a data folder of its own, optionally beside a private
// cupsd, with credentials written into its store beforehand, and an HTTP
// client bound to it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "common/uuid.hpp"
#include "database/database.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/private_cups.hpp"

namespace orvane::testing {

struct ServerOptions {
  // Start a private cupsd; the stored default printer is then its test queue.
  bool with_cups = true;
  bool auto_print = false;
  std::uint16_t max_upload_mb = 100;
  // Extra environment of the server process.
  std::map<std::string, std::string> env = {};
  // An existing folder (a mount point, say) to use as the data folder instead
  // of a new one; the fixture does not remove it.
  std::filesystem::path data_dir = {};
  // The server program to start instead of the one this build made (a link to
  // it in a folder beside stand-in tools, say).
  std::string program = {};
  // The open-files limit (soft and hard) the server starts with; the test's
  // own when none.
  std::optional<std::size_t> open_files_limit = {};
};

// A credential written into the store: the token and the id it names.
struct Credential {
  Uuid id;
  std::string token;
};

class ServerFixture {
 public:
  explicit ServerFixture(ServerOptions options = {});
  ~ServerFixture();  // stops the server (SIGTERM) and removes its folders
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The store of the data folder, opened by the test itself.
  const database::Database& db() const { return db_; }
  // The private scheduler, when the options asked for one.
  PrivateCups* cups() const { return cups_.get(); }
  // What the server wrote to standard output and standard error so far.
  std::string log() const;

  // A paired device ("测试设备") and the administrator with a live session.
  const Credential& device() const { return device_; }
  const Credential& admin() const { return admin_; }
  // Another paired device.
  Credential add_device(const std::string& name);

  // Header lines for the three kinds of credential.
  static std::pair<std::string, std::string> bearer(const Credential& device) {
    return {"authorization", "Bearer " + device.token};
  }
  static std::pair<std::string, std::string> pair_cookie(const Credential& device) {
    return {"cookie", "orvane_pair=" + device.token};
  }
  static std::pair<std::string, std::string> admin_cookie(const Credential& admin) {
    return {"cookie", "orvane_admin=" + admin.token};
  }

  // One request on a new connection (a host header is added).
  HttpAnswer request(std::string_view method, std::string_view target, const Headers& headers = {},
                     std::string_view body = {}) const {
    return http_request(port_, method, target, headers, body);
  }
  // A request as the paired device (bearer token).
  HttpAnswer device_request(std::string_view method, std::string_view target, Headers headers = {},
                            std::string_view body = {}) const;
  // A multipart POST as the paired device.
  HttpAnswer post_form(std::string_view target, const MultipartForm& form) const;

  // Stops the server and waits for it; gives its exit status.
  int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Ends the server with SIGKILL, as a crash or a power cut would, and reaps
  // it; its children (converters in their own process groups) are left alone.
  void kill_hard();
  // Starts the server program again on the same data folder and the same
  // private cupsd, on a new port, with the options' environment (the other
  // options were applied to the store at the first start). Waits until it
  // answers; stops a server that still runs first.
  void restart(const ServerOptions& options = {});

 private:
  void write_store(const ServerOptions& options);
  void start(const ServerOptions& options);

  TempDir root_;
  std::filesystem::path data_dir_;
  std::filesystem::path log_path_;
  std::unique_ptr<PrivateCups> cups_;
  database::Database db_;
  Credential device_;
  Credential admin_;
  unsigned short port_ = 0;
  pid_t pid_ = -1;
};

// The server program this build made.
std::string server_program();

}  // namespace orvane::testing
