// The real server program for tests and benchmarks: started on 127.0.0.1 and
// a free port with a data folder of its own, spoken to over loopback HTTP.
// The data folder holds either a store prepared beforehand (a paired device,
// the administrator with a live session and the settings, optionally beside a
// private cupsd) or nothing at all, as a first-time user meets the server (no
// administrator, a setup code).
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

// An open-files limit for the server.
struct FilesLimit {
  std::size_t soft = 1024;
  // The test's own hard limit when none (the server may raise its soft limit
  // up to it, as a service's may).
  std::optional<std::size_t> hard = {};
};

struct ServerOptions {
  // An empty data folder that the server sets up itself, as on its first
  // start: no administrator (the setup code below is asked for), no device,
  // the default settings. Otherwise the fixture prepares the store first.
  bool fresh = false;
  // The first-run setup code a fresh server is given (a prepared store has its
  // administrator and gets none).
  std::string setup_code = "setup-code-for-tests";
  // Start a private cupsd; in a prepared store the default printer is then its
  // test queue.
  bool with_cups = true;
  // Settings of a prepared store.
  bool auto_print = false;
  std::uint16_t max_upload_mb = 100;
  // Extra environment of the server process.
  std::map<std::string, std::string> env = {};
  // A folder (a mount point, say) to use as the data folder instead of a new
  // one; the fixture does not remove it.
  std::filesystem::path data_dir = {};
  // The server program to start instead of the one this build made (a link to
  // it in a folder beside stand-in tools, say).
  std::string program = {};
  // The open-files limit the server starts with; the test's own when none.
  std::optional<FilesLimit> open_files_limit = {};
};

// A credential written into the store: the token and the id it names.
struct Credential {
  Uuid id;
  std::string token;
};

class ServerFixture {
 public:
  explicit ServerFixture(ServerOptions options = {});
  // Stops the server (SIGTERM, SIGKILL after STOP_GRACE) and its private
  // cupsd, and removes its folders.
  ~ServerFixture();
  ServerFixture(const ServerFixture&) = delete;
  ServerFixture& operator=(const ServerFixture&) = delete;

  unsigned short port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // The setup code of a fresh data folder ("" for a prepared store).
  const std::string& setup_code() const { return setup_code_; }
  // The prepared store, opened by the test itself (none in a fresh data folder).
  const database::Database& db() const { return db_; }
  // The private scheduler, when the options asked for one.
  PrivateCups* cups() const { return cups_.get(); }
  // What the server wrote to standard output and standard error so far.
  std::string log() const;

  // In a prepared store: a paired device ("测试设备") and the administrator
  // with a live session.
  const Credential& device() const { return device_; }
  const Credential& admin() const { return admin_; }
  // Another session of the administrator in a prepared store (one that a
  // test may end without ending admin()'s).
  Credential add_admin_session();
  // Another paired device in a prepared store.
  Credential add_device(const std::string& name);

  // Header lines for the three kinds of credential.
  static std::pair<std::string, std::string> bearer(const Credential& device) {
    return testing::bearer(device.token);
  }
  static std::pair<std::string, std::string> pair_cookie(const Credential& device) {
    return cookie("orvane_pair", device.token);
  }
  static std::pair<std::string, std::string> admin_cookie(const Credential& admin) {
    return cookie("orvane_admin", admin.token);
  }

  // One request on a new connection (a host header is added).
  HttpAnswer request(std::string_view method, std::string_view target, const Headers& headers = {},
                     std::string_view body = {}) const {
    return http_request(port_, method, target, headers, body);
  }
  // A request with a JSON body.
  HttpAnswer send_json(std::string_view method, std::string_view target, std::string_view json,
                       Headers headers = {}) const;
  // A request as the paired device (bearer token).
  HttpAnswer device_request(std::string_view method, std::string_view target, Headers headers = {},
                            std::string_view body = {}) const;
  // A multipart POST as the paired device.
  HttpAnswer post_form(std::string_view target, const MultipartForm& form) const;

  // Stops the server (SIGTERM) and waits for it, at most `timeout` before it
  // is killed (SIGKILL); gives its exit status (-1 when a signal ended it).
  int stop(std::chrono::milliseconds timeout = STOP_GRACE);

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
  std::string setup_code_;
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
