/*
 * Runs programs pinned to chosen cores and talks to servers on the loopback address with blocking
 * GET requests. A Child owns its process id until the process has been waited for, and an
 * HttpConnection owns its socket and keeps unread bytes between requests, so one connection can
 * serve many. A caller picks a port with free_port(), starts a server on it and uses
 * wait_for_answer() to learn that it is up; tail_of() supplies the child's output for an error
 * message.
 */
#include "http/bench_process.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace orvane::bench {
namespace {

namespace fs = std::filesystem;

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

sockaddr_in loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

std::vector<int> usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &set)) cores.push_back(i);
    }
  }
  // Callers can count on at least one core, even when the affinity cannot be read.
  if (cores.empty()) cores.push_back(0);
  return cores;
}

std::string core_list(const std::vector<int>& cores) {
  std::string out;
  for (std::size_t i = 0; i < cores.size();) {
    // Extends a run while the next core follows directly: {0, 1, 2, 5} gives "0-2", then "5", so
    // "0-2,5". The cores must be in ascending order.
    std::size_t j = i;
    while (j + 1 < cores.size() && cores[j + 1] == cores[j] + 1) ++j;
    if (!out.empty()) out += ',';
    out += std::to_string(cores[i]);
    if (j > i) out += '-' + std::to_string(cores[j]);
    i = j + 1;
  }
  return out;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<int>& cores,
             const std::map<std::string, std::string>& env, const fs::path& output) {
  // The pointers refer to argv's own strings, and execv() needs the null at the end.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  // The child leads a process group of its own, so that stop() can reach its descendants through
  // -pid_.
  if (pid_ == 0) {
    ::setpgid(0, 0);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int core : cores) CPU_SET(core, &set);
    ::sched_setaffinity(0, sizeof set, &set);
    // If the file cannot be opened, the child keeps writing to this process's output.
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(args[0], args.data());
    // Reached when execv() failed, as it does not return otherwise. The message lands in the
    // output file, and _exit() leaves without running the exit handlers copied from the parent.
    std::fprintf(stderr, "cannot start %s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
}

Child::~Child() { stop(); }

int Child::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Once reaped, the id may be given to another process, so it is forgotten before stop() or the
  // destructor could signal it.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Child::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // 100 tries 50 ms apart give the child about 5 s to end after SIGTERM; then the whole group is
  // killed and the child reaped.
  for (int i = 0; i < 100; ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ::kill(-pid_, SIGKILL);  // anything the child left behind
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(-pid_, SIGKILL);
  wait();
}

// Binding to port 0 lets the kernel choose, and getsockname() tells which port it was. The port is
// released again on return, so it should be used soon.
unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// Does not throw: a failure leaves fd_ at -1, for which get() gives nothing.
HttpConnection::HttpConnection(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  timeval timeout{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address = loopback(port);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// The source is left with -1, so its destructor does not close the socket that moved here.
HttpConnection::HttpConnection(HttpConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<HttpAnswer> HttpConnection::get(const std::string& target) {
  if (fd_ < 0) return std::nullopt;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return std::nullopt;
  }
  // Gives false when the server closed, on an error and after 5 s without data.
  auto fill = [&] {
    char chunk[16 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  };
  std::size_t end = 0;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  HttpAnswer answer;
  std::istringstream head(buffer_.substr(0, end));
  std::string line;
  std::getline(head, line);
  // "HTTP/1.1 200" is 12 characters, the shortest line that holds a full status.
  if (line.size() < 12) return std::nullopt;
  answer.status = std::atoi(line.c_str() + 9);
  // The body's size comes from Content-Length alone; without that field the body is taken as
  // empty.
  std::size_t length = 0;
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (name == "content-length") length = std::strtoull(value.c_str(), nullptr, 10);
    answer.headers.emplace_back(std::move(name), std::move(value));
  }
  buffer_.erase(0, end + 4);
  while (buffer_.size() < length) {
    if (!fill()) return std::nullopt;
  }
  answer.body = buffer_.substr(0, length);
  // Just this answer's bytes are removed; anything after them stays for the next get().
  buffer_.erase(0, length);
  return answer;
}

std::optional<HttpAnswer> wait_for_answer(unsigned short port, const std::string& target,
                                          std::chrono::seconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    HttpConnection connection(port);
    // Any status counts as an answer, an error page too. The deadline is checked between tries, so
    // a slow last try can run past it.
    if (auto answer = connection.get(target)) return answer;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

std::string tail_of(const fs::path& file, std::size_t lines) {
  std::ifstream in(file);
  std::deque<std::string> last;
  std::string line;
  while (std::getline(in, line)) {
    last.push_back(line);
    // Holds no more than `lines` lines at the end of each step, however long the file. A file that
    // cannot be opened gives an empty text.
    if (last.size() > lines) last.pop_front();
  }
  std::string out;
  for (const auto& l : last) out += "  | " + l + "\n";
  return out;
}

}  // namespace orvane::bench
