/*
 * Starts the server program as a child, waits until it answers HTTP, and talks to it over blocking
 * loopback sockets. http_call() asks for "Connection: close", reads until the peer closes and then
 * takes the answer apart in one go. EventStreamClient keeps its connection open instead: bytes go
 * from the socket to raw_, lose their chunk framing on the way to events_, and leave as parsed
 * events. Both share the helpers for connecting, reading by a deadline, parsing a head and
 * de-chunking. A ServerFixture that has been constructed has already answered once, so a test may
 * send requests straight away.
 */
#include "support/fresh_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::testing::fresh {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values, which a plain char above 127 can have, hence the
  // cast.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A refused connection gives -1 and not an exception: http_call() turns it into status 0,
// EventStreamClient into a stream without events.
int connect_loopback(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // send may take only part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
    // closed peer into an error return; otherwise SIGPIPE would end the test program.
    const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may answer and close early
    sent += static_cast<std::size_t>(n);
  }
}

std::string request_text(unsigned short port, const HttpCall& call, bool keep_open) {
  std::string text = call.method + " " + call.target + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [name, value] : call.headers) has_host |= lower(name) == "host";
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  for (const auto& [name, value] : call.headers) text += name + ": " + value + "\r\n";
  // These three methods state a length even for an empty body, as "Content-Length: 0".
  if (!call.body.empty() || call.method == "POST" || call.method == "PUT" ||
      call.method == "PATCH") {
    text += "Content-Length: " + std::to_string(call.body.size()) + "\r\n";
  }
  // http_call() reads until the peer closes, so without this header a server keeping the
  // connection alive would hold it until its timeout.
  if (!keep_open) text += "Connection: close\r\n";
  text += "\r\n" + call.body;
  return text;
}

// Reads what is there until `done` says enough, the peer closes or the
// deadline passes; false when nothing more can come.
bool read_more(int fd, std::string& into, std::chrono::steady_clock::time_point deadline) {
  // The deadline is a fixed point in time, so a peer sending a byte now and then cannot stretch
  // it. Each call makes one poll and at most one recv, and the callers loop. A close, an error and
  // a passed deadline all come back as false.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char buf[16384];
  const auto n = ::recv(fd, buf, sizeof buf, 0);
  if (n <= 0) return false;
  into.append(buf, static_cast<std::size_t>(n));
  return true;
}

// Status and headers of a head ending in "\r\n\r\n" (excluded).
void parse_head(std::string_view head, HttpAnswer& answer) {
  std::istringstream lines{std::string(head)};
  std::string line;
  std::getline(lines, line);
  // In "HTTP/1.1 200 OK" the code starts at offset 9 and takes three characters, hence at least
  // 12. A shorter line leaves the status at 0; a code that is not a number makes stoi throw.
  if (line.size() >= 12) answer.status = static_cast<unsigned>(std::stoi(line.substr(9, 3)));
  while (std::getline(lines, line)) {
    // getline cuts at the line feed, so the carriage return is still there.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Names are stored in lower case, which header() and header_count() rely on when they lower
    // just the wanted name.
    answer.headers.emplace_back(lower(line.substr(0, colon)), value);
  }
}

// Takes whole chunks off the front of `raw` into `out`; true once the last
// chunk has been seen.
bool dechunk(std::string& raw, std::string& out) {
  for (;;) {
    const auto line_end = raw.find("\r\n");
    if (line_end == std::string::npos) return false;
    // The size is hexadecimal: "1a" is 26. stoul stops at the first character that is no hex
    // digit, so an extension after ';' is ignored, and text without a number throws.
    const std::size_t size = std::stoul(raw.substr(0, line_end), nullptr, 16);
    // For "5\r\nhello\r\n" line_end is 1, so 1 + 2 + 5 + 2 = 10 bytes must be there. With fewer,
    // `raw` stays as it is and the next call starts at the same chunk.
    if (raw.size() < line_end + 2 + size + 2) return false;
    out.append(raw, line_end + 2, size);
    raw.erase(0, line_end + 2 + size + 2);
    if (size == 0) return true;
  }
}

}  // namespace

std::optional<std::string> HttpAnswer::header(std::string_view name) const {
  const auto wanted = lower(name);
  // Gives the first match; a header sent several times, such as Set-Cookie, has to be read from
  // `headers`.
  for (const auto& [n, v] : headers) {
    if (n == wanted) return v;
  }
  return std::nullopt;
}

std::size_t HttpAnswer::header_count(std::string_view name) const {
  const auto wanted = lower(name);
  std::size_t count = 0;
  for (const auto& [n, v] : headers) count += n == wanted;
  return count;
}

HttpAnswer http_call(unsigned short port, const HttpCall& call, std::chrono::milliseconds timeout) {
  HttpAnswer answer;
  const int fd = connect_loopback(port);
  if (fd < 0) return answer;
  send_all(fd, request_text(port, call, false));
  std::string raw;
  // The timeout starts after the request has been sent and covers the whole reading.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_more(fd, raw, deadline)) {
  }
  ::close(fd);
  const auto head_end = raw.find("\r\n\r\n");
  // Without a complete head the answer keeps status 0, as when the connection failed.
  if (head_end == std::string::npos) return answer;
  parse_head(std::string_view(raw).substr(0, head_end), answer);
  std::string body = raw.substr(head_end + 4);
  // Chunked framing goes before Content-Length. If the answer broke off, the body holds the chunks
  // that came whole.
  if (lower(answer.header("transfer-encoding").value_or("")) == "chunked") {
    dechunk(body, answer.body);
  } else if (const auto length = answer.header("content-length")) {
    // substr stops at the end of the text, so a body cut short is given as far as it came.
    answer.body = body.substr(0, std::stoul(*length));
  } else {
    answer.body = std::move(body);
  }
  return answer;
}

ServerFixture::ServerFixture(ServerOptions options) : options_(std::move(options)) {
  port_ = free_tcp_port();
  ChildOptions child;
  // The output goes to a file, so that a chatty server never fills a pipe.
  child.args = {"-c", "exec \"$0\" > \"$ORVANE_TEST_OUTPUT\" 2>&1", ORVANE_SERVER_PROGRAM};
  // With no data_dir option, the data and the log both lie in dir_ and go away with it.
  child.env = {{"ORVANE_HOST", "127.0.0.1"},
               {"ORVANE_PORT", std::to_string(port_)},
               {"ORVANE_DATA_DIR", data_dir()},
               {"ORVANE_SETUP_CODE", options_.setup_code},
               {"NO_COLOR", "1"},
               {"ORVANE_TEST_OUTPUT", dir_.path() + "/output.log"}};
  child.unset_env = {"ORVANE_PUBLIC_URL", "SPDLOG_LEVEL", "ORVANE_SERVER_NAME"};
  // Applied last, so a test's own values win over the defaults, and a name in unset_env is set
  // again if given here. port_ and data_dir() do not follow such an override.
  for (const auto& [name, value] : options_.env) child.env[name] = value;
  // The shell replaces itself by exec, so the child's pid is the server's own and signals reach it
  // directly. "$0" is the argument after the script, the server's path.
  child_ = std::make_unique<Child>("/bin/sh", child);
  if (!wait_until_http_answers(port_, std::chrono::seconds(30))) {
    // The destructor does not run when the constructor throws, but child_ is destroyed as a member
    // and kills the process.
    throw std::runtime_error("the server did not start: " + output());
  }
}

ServerFixture::~ServerFixture() {
  // The server is ended here, in the destructor's body, before the members go: dir_ deletes its
  // folder after the process has gone. One still running after 10 s is killed by wait().
  child_->send_signal(SIGTERM);
  child_->wait(std::chrono::seconds(10));
}

std::string ServerFixture::output() const {
  // Reads the log afresh on each call; a file that cannot be opened gives an empty string.
  std::ifstream in(dir_.path() + "/output.log", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

HttpAnswer ServerFixture::get(std::string target, Headers headers) const {
  return call({"GET", std::move(target), std::move(headers), {}});
}

HttpAnswer ServerFixture::send_json(std::string method, std::string target, std::string json,
                                    Headers headers) const {
  // Goes after the caller's headers and does not replace a Content-Type among them.
  headers.emplace_back("Content-Type", "application/json");
  return call({std::move(method), std::move(target), std::move(headers), std::move(json)});
}

HttpAnswer ServerFixture::del(std::string target, Headers headers) const {
  return call({"DELETE", std::move(target), std::move(headers), {}});
}

std::pair<std::string, std::string> cookie(std::string_view name, std::string_view value) {
  return {"Cookie", std::string(name) + "=" + std::string(value)};
}

std::pair<std::string, std::string> bearer(std::string_view token) {
  return {"Authorization", "Bearer " + std::string(token)};
}

std::optional<std::string> cookie_value(std::string_view set_cookie, std::string_view name) {
  // The '=' is part of the prefix, so "sid" does not match "sid2=x". From "sid=abc; Path=/" comes
  // "abc"; without a ';' the rest of the text is the value.
  const std::string prefix = std::string(name) + "=";
  if (!set_cookie.starts_with(prefix)) return std::nullopt;
  const auto value = set_cookie.substr(prefix.size());
  return std::string(value.substr(0, value.find(';')));
}

EventStreamClient::EventStreamClient(unsigned short port, std::string target, Headers headers) {
  fd_ = connect_loopback(port);
  // status_ stays 0 here and when no whole head comes within the 10 s below, so a test can check
  // status() before it reads events.
  if (fd_ < 0) return;
  send_all(fd_, request_text(port, {"GET", std::move(target), std::move(headers), {}}, true));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos && read_more(fd_, head, deadline)) {
  }
  const auto head_end = head.find("\r\n\r\n");
  if (head_end == std::string::npos) return;
  HttpAnswer answer;
  parse_head(std::string_view(head).substr(0, head_end), answer);
  status_ = answer.status;
  chunked_ = lower(answer.header("transfer-encoding").value_or("")) == "chunked";
  // The read that completed the head may have brought the first events along; they are kept for
  // next().
  raw_ = head.substr(head_end + 4);
}

EventStreamClient::~EventStreamClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool EventStreamClient::fill(std::chrono::steady_clock::time_point deadline) {
  if (fd_ < 0) return false;
  // True means that bytes came, not that an event is complete, so next() has to look again.
  const bool got = read_more(fd_, raw_, deadline);
  if (chunked_) {
    dechunk(raw_, events_);
  } else {
    events_ += raw_;
    raw_.clear();
  }
  return got;
}

std::optional<StreamEvent> EventStreamClient::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Chunks that came with the head must be unpacked first, or next() would wait on the socket for
  // an event it already holds.
  if (chunked_) dechunk(raw_, events_);
  for (;;) {
    // A blank line ends an event. In "event: tick\ndata: 1\n\n" it is found at 19, and 21
    // characters are removed, giving the name "tick" and the data "1".
    const auto end = events_.find("\n\n");
    if (end != std::string::npos) {
      StreamEvent event;
      std::istringstream lines(events_.substr(0, end));
      events_.erase(0, end + 2);
      std::string line;
      while (std::getline(lines, line)) {
        // Other fields and comment lines are passed over, and of several data lines the last one
        // stays.
        if (line.starts_with("event: ")) event.name = line.substr(7);
        if (line.starts_with("data: ")) event.data = line.substr(6);
      }
      return event;
    }
    // An event that is still incomplete stays in events_, so a later call can finish it.
    if (!fill(deadline)) return std::nullopt;
  }
}

std::optional<StreamEvent> EventStreamClient::next_named(std::string_view name,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    // Each call gets just the time left, so a run of other events cannot extend the wait. Events
    // skipped here are dropped.
    auto event = next(left);
    if (!event || event->name == name) return event;
  }
}

}  // namespace orvane::testing::fresh
