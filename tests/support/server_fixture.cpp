/*
 * Runs the real server program as a child process against a data folder of its own. Unless a fresh
 * start is asked for, the store is first filled through the database library with settings, a
 * device and an administrator session, and this process keeps that connection open beside the
 * server's. Each start picks a new port, builds the environment, forks and waits for an HTTP
 * answer. Requests then go to the current port, with the device's token added where needed. The
 * process id is -1 whenever no server runs, which stop, kill_hard and restart rely on.
 */
#include "support/server_fixture.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "common/time.hpp"
#include "database/accounts.hpp"
#include "database/settings.hpp"
#include "database/tokens.hpp"

extern char** environ;

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Turns a failed Status into an exception, so setup ends at the first error. Callers convert their
// result to a Status first and touch its value only after this returns.
void check(const Status& status, const char* what) {
  if (!status) throw std::runtime_error(std::string(what) + ": " + status.error().report());
}

std::string random_token() { return new_uuid_v4().to_string() + new_uuid_v4().to_string(); }

// The store gets only the token's hash and its last six characters as a hint; the plain token
// lives on in the Credential alone. The token must have at least six characters, or substr would
// throw.
void insert_device(const database::Database& db, const Credential& device,
                   const std::string& name) {
  auto lock = database::blocking::lock_database(db);
  check(lock ? Status{} : Status(lock.error()), "lock");
  auto inserted = (*lock)->execute(
      "INSERT INTO devices(id, name, token_hash, token_hint, enabled, imported, created_at) "
      "VALUES(?1, ?2, ?3, ?4, 1, 0, ?5)",
      {device.id.to_string(), name, database::hash_token(device.token),
       device.token.substr(device.token.size() - 6), format_store_time(now_utc())});
  check(inserted ? Status{} : Status(inserted.error()), "insert device");
}

// A live session of the administrator, valid for a day.
void insert_admin_session(const database::Database& db, const Credential& session) {
  auto lock = database::blocking::lock_database(db);
  check(lock ? Status{} : Status(lock.error()), "lock");
  // Read once, so that expiry is exactly 24 hours after creation.
  const Timestamp now = now_utc();
  auto inserted = (*lock)->execute(
      "INSERT INTO admin_sessions(token_hash, admin_id, created_at, expires_at) "
      "VALUES(?1, ?2, ?3, ?4)",
      {database::hash_token(session.token), session.id.to_string(), format_store_time(now),
       format_store_time(now + std::chrono::hours(24))});
  check(inserted ? Status{} : Status(inserted.error()), "insert the session");
}

}  // namespace

std::string server_program() { return ORVANE_SERVER_PROGRAM; }

ServerFixture::ServerFixture(ServerOptions options) {
  data_dir_ = options.data_dir.empty() ? fs::path(root_.path()) / "data" : options.data_dir;
  log_path_ = fs::path(root_.path()) / "server.log";
  // Must precede write_store, which names the queue in the settings, and start, which passes on
  // the scheduler's address.
  if (options.with_cups) cups_ = std::make_unique<PrivateCups>();
  if (options.fresh) {
    // Kept in a member so that a restart hands the server the same code again.
    setup_code_ = options.setup_code;
  } else {
    write_store(options);
  }
  start(options);
}

ServerFixture::~ServerFixture() {
  // The server ends before this process lets go of its own connection to the store.
  stop();
  db_ = database::Database();
}

void ServerFixture::write_store(const ServerOptions& options) {
  auto opened = database::blocking::open_database(data_dir_);
  check(opened ? Status{} : Status(opened.error()), "open the store");
  db_ = opened->db;

  auto settings = database::blocking::load_settings(db_);
  check(settings ? Status{} : Status(settings.error()), "load settings");
  if (cups_) settings->printer = PrivateCups::QUEUE;
  settings->auto_print = options.auto_print;
  settings->max_upload_mb = options.max_upload_mb;
  {
    // The inner scope gives the lock back before insert_device, which takes the same lock itself.
    auto lock = database::blocking::lock_database(db_);
    check(lock ? Status{} : Status(lock.error()), "lock");
    check(database::blocking::save_settings(**lock, *settings), "save settings");
  }

  device_ = Credential{new_uuid_v4(), random_token()};
  insert_device(db_, device_, "测试设备");

  auto admin =
      database::blocking::create_first_admin(db_, "admin", "$argon2id$v=19$m=19456,t=2,p=1$x$y");
  check(admin ? Status{} : Status(admin.error()), "create the administrator");
  // The id is the administrator's, not the session's: further sessions share it and differ in
  // their token.
  admin_ = Credential{admin->id, random_token()};
  insert_admin_session(db_, admin_);
}

// Relies on the connection and administrator id that write_store set, so it does not suit a
// fixture started fresh.
Credential ServerFixture::add_admin_session() {
  Credential session{admin_.id, random_token()};
  insert_admin_session(db_, session);
  return session;
}

Credential ServerFixture::add_device(const std::string& name) {
  Credential device{new_uuid_v4(), random_token()};
  insert_device(db_, device, name);
  return device;
}

// Of the options, only env, program and open_files_limit are read here; the others matter to the
// constructor alone.
void ServerFixture::start(const ServerOptions& options) {
  port_ = free_tcp_port();
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    // Splits at the first '=', so "A=b=c" becomes name "A" with value "b=c".
    auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Values from the developer's shell must not leak into the server. Later assignments win:
  // inherited values, then the fixture's, then options.env.
  for (auto name :
       {"ORVANE_PUBLIC_URL", "ORVANE_SETUP_CODE", "SPDLOG_LEVEL", "ORVANE_SERVER_NAME"}) {
    env.erase(name);
  }
  if (!setup_code_.empty()) env["ORVANE_SETUP_CODE"] = setup_code_;
  env["ORVANE_DATA_DIR"] = data_dir_.string();
  env["ORVANE_HOST"] = "127.0.0.1";
  env["ORVANE_PORT"] = std::to_string(port_);
  env["NO_COLOR"] = "1";
  if (cups_) env["CUPS_SERVER"] = cups_->server();
  for (const auto& [name, value] : options.env) env[name] = value;

  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  // Pointers are taken only once entries is complete, since a growing vector would move its
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);

  const std::string program = options.program.empty() ? server_program() : options.program;
  std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
  // Prepared before the fork, so the child only has to apply it. The soft limit may not exceed the
  // hard one: soft 1024 with hard 512 gives 512.
  std::optional<rlimit> files;
  if (options.open_files_limit) {
    files.emplace();
    ::getrlimit(RLIMIT_NOFILE, &*files);
    if (options.open_files_limit->hard) files->rlim_max = *options.open_files_limit->hard;
    files->rlim_cur = std::min<rlim_t>(options.open_files_limit->soft, files->rlim_max);
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test process that dies takes its server with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Append mode keeps the output of earlier runs across a restart. Close-on-exec drops this
    // descriptor at execve, while its two dup2 copies stay open.
    const int log = ::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) ::_exit(127);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    // Exit status 126 means the limit was refused; 127 means the log could not be opened or the
    // program not run.
    if (files && ::setrlimit(RLIMIT_NOFILE, &*files) != 0) ::_exit(126);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  if (!wait_until_http_answers(port_, 30s)) {
    // When the constructor is the caller, a throw skips the destructor, so the child has to be
    // ended here.
    stop();
    throw std::runtime_error("the server did not answer; its output:\n" + log());
  }
}

std::string ServerFixture::log() const {
  std::ifstream in(log_path_, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

HttpAnswer ServerFixture::send_json(std::string_view method, std::string_view target,
                                    std::string_view json, Headers headers) const {
  // Headers are taken by value, so the caller's own list stays unchanged.
  headers.emplace_back("content-type", "application/json");
  return request(method, target, headers, json);
}

HttpAnswer ServerFixture::device_request(std::string_view method, std::string_view target,
                                         Headers headers, std::string_view body) const {
  headers.push_back(bearer(device_));
  return request(method, target, headers, body);
}

HttpAnswer ServerFixture::post_form(std::string_view target, const MultipartForm& form) const {
  return device_request("POST", target, {{"content-type", form.content_type()}}, form.body());
}

// Returns the exit status, or -1 when nothing was running, stop_child gave no status, or a signal
// ended the server.
int ServerFixture::stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const std::optional<int> status = stop_child(pid_, SIGTERM, timeout);
  pid_ = -1;
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

void ServerFixture::kill_hard() {
  if (pid_ <= 0) return;
  (void)stop_child(pid_, SIGKILL);
  pid_ = -1;
}

// Keeps the data folder but moves to a new port, so addresses built before are stale. After
// kill_hard there is nothing left to stop.
void ServerFixture::restart(const ServerOptions& options) {
  if (pid_ > 0) stop();
  start(options);
}

}  // namespace orvane::testing
