/*
 * Builds a throwaway CUPS scheduler in a temporary folder and talks to it. The constructor writes
 * both configuration files, launches cupsd, then adds the queue, which needs a scheduler that
 * already answers. The process id is the shared state: positive while cupsd runs, -1 after a stop,
 * and both stop and start check it first. Folder and port outlive a stop, so a later start finds
 * the same configuration. CUPS_SERVER is set for the whole process, so two of these alive at once
 * would overwrite each other's value.
 */
#include "support/private_cups.hpp"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cups/cups.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/child_process.hpp"

namespace orvane::testing {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// cupsd refuses to run its filters as root: as root, hand the folder to lp.
void give_to_scheduler_user(const fs::path& root) {
  // Without root, cupsd runs as the test's own user, who already owns the folder.
  if (::geteuid() != 0) return;
  const passwd* lp = ::getpwnam("lp");
  const group* lp_group = ::getgrnam("lp");
  if (lp == nullptr || lp_group == nullptr) return;
  // The iterator yields what lies below the folder but not the folder itself, hence the separate
  // chown after the loop.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::chown(entry.path().c_str(), lp->pw_uid, lp_group->gr_gid) != 0) {
      throw std::runtime_error("chown failed");
    }
  }
  if (::chown(root.c_str(), lp->pw_uid, lp_group->gr_gid) != 0) throw std::runtime_error("chown");
}

}  // namespace

PrivateCups::PrivateCups() {
  // mkdtemp replaces the six X in place, so it needs a writable buffer, which afterwards holds the
  // real path.
  std::string pattern = (fs::temp_directory_path() / "orvane-cups-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  // mkdtemp creates the folder for its owner alone; other users must be able to pass through it.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  for (auto sub : {"spool", "spool/tmp", "cache", "state", "log", "ppd", "ssl", "out"}) {
    fs::create_directories(fs::path(root_) / sub);
  }
  port_ = free_tcp_port();
  server_ = "127.0.0.1:" + std::to_string(port_);
  const bool root_user = ::geteuid() == 0;

  // No authentication and an open policy let lpadmin and the other tools work without a password.
  // DirtyCleanInterval 0 has cupsd write changed state without its usual delay.
  write_file(fs::path(root_) / "cupsd.conf",
             "Listen " + server_ +
                 "\nLogLevel warn\nWebInterface No\nDefaultAuthType None\nDirtyCleanInterval 0\n"
                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
  std::string files = std::string(root_user ? "User lp\nGroup lp\n" : "") + "ServerRoot " + root_ +
                      "\nRequestRoot " + root_ + "/spool\nTempDir " + root_ +
                      "/spool/tmp\nCacheDir " + root_ + "/cache\nStateDir " + root_ +
                      "/state\nAccessLog " + root_ + "/log/access_log\nErrorLog " + root_ +
                      "/log/error_log\nPageLog " + root_ +
                      "/log/page_log\nFileDevice Yes\nSandboxing Relaxed\n";
  write_file(fs::path(root_) / "cups-files.conf", files);
  // Comes after the last file is written, so that the walk covers them all, and before cupsd
  // starts using them.
  give_to_scheduler_user(root_);

  ::setenv("CUPS_SERVER", server_.c_str(), 1);
  launch();

  // lpadmin may still meet a scheduler that is finishing its start, so it
  // gets a few tries.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // tool() splits this at spaces, so no single argument may hold one. -E must follow -p: there it
  // enables the queue, while before it the option asks for encryption.
  const std::string add_queue =
      std::string("-p ") + QUEUE + " -E -v file:///dev/null -m drv:///sample.drv/generic.ppd";
  while (tool("/usr/sbin/lpadmin", add_queue) != 0) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("lpadmin failed");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void PrivateCups::launch() {
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child leads a process group numbered like its pid, which lets stop() reach the filters
  // through -pid_. When exec fails the child exits with 127, but the loop below does not watch for
  // that and polls until its deadline.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    // A test process that dies takes its scheduler with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    const std::string conf = root_ + "/cupsd.conf";
    const std::string files_conf = root_ + "/cups-files.conf";
    ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files_conf.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the scheduler answers ("lpstat -r" exits 0 either way: its
  // words tell).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // LC_ALL=C keeps the answer in English, since the match is on its words.
  auto answers = [this] {
    ChildOptions options;
    options.args = {"-r"};
    options.env = {{"CUPS_SERVER", server_}, {"LC_ALL", "C"}};
    const auto result = run_child("/usr/bin/lpstat", options, std::chrono::seconds(10));
    return result.exit_status == 0 && result.out.find("scheduler is running") != std::string::npos;
  };
  while (!answers()) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("cupsd did not start");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void PrivateCups::stop(int signal, std::chrono::milliseconds grace) {
  // Also keeps the group kill below from going astray: with pid_ at -1, -pid_ would be 1, another
  // process altogether.
  if (pid_ <= 0) return;
  // A scheduler that misses its signal must not hold the test run for ever:
  // after the grace period it is killed.
  (void)stop_child(pid_, signal, grace);
  ::kill(-pid_, SIGKILL);  // filters left behind by the scheduler
  pid_ = -1;
}

void PrivateCups::start() {
  if (pid_ > 0) return;
  launch();
}

PrivateCups::~PrivateCups() {
  stop();
  ::unsetenv("CUPS_SERVER");
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(root_, ec);
}

int PrivateCups::tool(const std::string& program, const std::string& args) const {
  ChildOptions options;
  std::string rest = args;
  std::size_t pos = 0;
  // Splits at spaces, with no quoting. "-p  Q" gives "-p" and "Q": the empty piece between the two
  // spaces has end equal to pos and is dropped.
  while (pos < rest.size()) {
    auto end = rest.find(' ', pos);
    if (end == std::string::npos) end = rest.size();
    if (end > pos) options.args.push_back(rest.substr(pos, end - pos));
    pos = end + 1;
  }
  options.env["CUPS_SERVER"] = server_;
  auto result = run_child(program, options, std::chrono::seconds(30));
  return result.exit_status;
}

std::map<std::string, std::string> PrivateCups::job_attributes(int job_number) const {
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  // The host in this URI only helps to name the job; the connection opened below decides which
  // scheduler is asked.
  const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_number);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  const char* all = "all";
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                &all);
  std::map<std::string, std::string> attributes;
  // A connection of its own: libcups keeps its default connection per thread,
  // and it may still point at an earlier scheduler of the same test program.
  http_t* http =
      httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
  // cupsDoRequest frees the request it is given, so only this early way out has to do it.
  if (http == nullptr) {
    ippDelete(request);
    return attributes;
  }
  ipp_t* response = cupsDoRequest(http, request, "/");
  // A failed request gives a null response, for which the loop ends at once and the map stays
  // empty.
  for (ipp_attribute_t* attr = ippFirstAttribute(response); attr != nullptr;
       attr = ippNextAttribute(response)) {
    // Separators between attribute groups have no name.
    if (ippGetName(attr) == nullptr) continue;
    char text[4096];
    // Longer values are cut to fit the buffer.
    ippAttributeString(attr, text, sizeof text);
    attributes[ippGetName(attr)] = text;
  }
  ippDelete(response);
  httpClose(http);
  return attributes;
}

}  // namespace orvane::testing
