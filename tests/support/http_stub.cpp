/*
 * Runs one accept thread that hands connections to threads of their own. Such a thread reads one
 * request head, records its target, looks the path up in a table and writes the answer, then reads
 * on until the client closes. The table, the targets, the connection count and the open
 * descriptors are shared under one mutex. Descriptors stay open until the destructor, which ends
 * the accept thread first, then shuts the connections down, joins their threads and closes last.
 */
#include "support/http_stub.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

#include "support/child_process.hpp"

namespace orvane::testing {
namespace {

// The longest that one read or write of a stub connection waits for its
// peer, so that the threads the destructor joins end even if a peer never
// does (the destructor also shuts every connection down to end them at once).
constexpr timeval PEER_TIMEOUT{60, 0};

// An unlisted status gets a placeholder text, so 503 goes out as "HTTP/1.1 503 Status"; clients go
// by the number.
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// One accepted connection, plain or over TLS.
class StubConnection {
 public:
  StubConnection(int fd, SSL_CTX* tls) : fd_(fd) {
    if (tls == nullptr) return;
    ssl_ = SSL_new(tls);
    // The handshake runs here, on the connection's own thread, so a slow client does not hold up
    // the accept loop. SSL_set_fd leaves the descriptor to its owner: SSL_free does not close it.
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1 || SSL_accept(ssl_) != 1) failed_ = true;
  }
  ~StubConnection() {
    if (ssl_ == nullptr) return;
    // OpenSSL forbids a shutdown after a failed handshake.
    if (!failed_) SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  StubConnection(const StubConnection&) = delete;
  StubConnection& operator=(const StubConnection&) = delete;

  bool failed() const { return failed_; }

  // Bytes read, or 0 at the end or on a failure.
  std::size_t read_some(char* buffer, std::size_t size) {
    if (failed_) return 0;
    const ssize_t n = ssl_ != nullptr ? SSL_read(ssl_, buffer, static_cast<int>(size))
                                      : ::recv(fd_, buffer, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  void write_all(const std::string& data) {
    std::size_t sent = 0;
    // A send may take only part of the data: with 5 of 12 bytes gone, the next call offers the
    // other 7. Empty data makes no call at all.
    while (!failed_ && sent < data.size()) {
      const ssize_t n =
          ssl_ != nullptr
              ? SSL_write(ssl_, data.data() + sent, static_cast<int>(data.size() - sent))
              : ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  // Ends the sending side: the client sees the end of the answer.
  void end_writing() {
    if (ssl_ != nullptr && !failed_) SSL_shutdown(ssl_);
    ::shutdown(fd_, SHUT_WR);
  }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
  bool failed_ = false;
};

// A certificate and key for 127.0.0.1 in `dir`, and a server context with them.
SSL_CTX* make_tls_context(const std::string& dir, std::string& certificate) {
  certificate = dir + "/certificate.pem";
  const std::string key = dir + "/key.pem";
  ChildOptions openssl;
  // With -nodes the key has no passphrase, so loading it asks for none. The address stands in
  // subjectAltName because clients look for an IP address there.
  openssl.args = {"req",
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:prime256v1",
                  "-nodes",
                  "-keyout",
                  key,
                  "-out",
                  certificate,
                  "-days",
                  "2",
                  "-subj",
                  "/CN=127.0.0.1",
                  "-addext",
                  "subjectAltName=IP:127.0.0.1"};
  const auto made = run_child("/usr/bin/openssl", openssl);
  if (made.exit_status != 0) throw std::runtime_error("openssl req failed: " + made.err);
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr ||
      SSL_CTX_use_certificate_file(context, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(context);
    throw std::runtime_error("cannot load the stub's certificate");
  }
  return context;
}

}  // namespace

HttpStub::HttpStub(StubScheme scheme) {
  if (scheme == StubScheme::https) {
    ::signal(SIGPIPE, SIG_IGN);
    tls_dir_ = std::make_unique<TempDir>();
    tls_ = make_tls_context(tls_dir_->path(), certificate_);
  }
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname below reads it
  // back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  // Started last, since the thread uses the listener and the TLS context.
  acceptor_ = std::thread([this] { serve(); });
}

HttpStub::~HttpStub() {
  // Set before the shutdown that wakes accept4, so that a connection accepted at that very moment
  // is closed by serve() and gets no handler.
  stopping_ = true;
  ::shutdown(listener_, SHUT_RDWR);
  // After this join no handler is added, so handlers_ can be walked below without the lock.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the mutex, which a handler may still need to look up its answer. The
  // descriptors are closed only afterwards, so that no number is reused while a handler works on
  // it.
  for (auto& handler : handlers_) handler.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listener_);
  SSL_CTX_free(tls_);
}

std::string HttpStub::url(const std::string& path) const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) +
         path;
}

void HttpStub::answer(const std::string& path, StubAnswer answer) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier answer for the path; a request already looked up keeps its copy.
  answers_[path] = std::move(answer);
}

std::vector<std::string> HttpStub::targets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

std::size_t HttpStub::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void HttpStub::serve() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;  // shut down
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &PEER_TIMEOUT, sizeof PEER_TIMEOUT);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &PEER_TIMEOUT, sizeof PEER_TIMEOUT);
    open_fds_.push_back(fd);
    ++connections_;
    handlers_.emplace_back([this, fd] { handle(fd); });
  }
}

void HttpStub::handle(int fd) {
  StubConnection connection(fd, tls_);
  if (connection.failed()) return;  // the fd is closed by the destructor
  std::string head;
  char buffer[4096];
  // All of `head` is searched after each read, since the blank line may be split over two reads.
  while (head.find("\r\n\r\n") == std::string::npos) {
    const std::size_t n = connection.read_some(buffer, sizeof buffer);
    if (n == 0) return;
    head.append(buffer, n);
  }
  // In "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4,
  // "/a?x=1", and the path is "/a".
  const auto first_space = head.find(' ');
  const auto second_space = head.find(' ', first_space + 1);
  const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
  const std::string path = target.substr(0, target.find('?'));

  StubAnswer answer;
  {
    std::lock_guard lock(mutex_);
    targets_.push_back(target);
    const auto found = answers_.find(path);
    if (found != answers_.end()) {
      // Copied under the lock, so that the slow writing below needs none.
      answer = found->second;
    } else {
      answer.status = 404;
      answer.body = "not found";
    }
  }
  if (answer.never_answer) {
    // Silent until the client gives up or the stub stops.
    while (connection.read_some(buffer, sizeof buffer) > 0) {
    }
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                    "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                    "\r\nConnection: close\r\n";
  for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  connection.write_all(out);
  connection.write_all(answer.body);
  connection.end_writing();
  // Drops what the client still sends, such as a request body, until it closes, the timeout passes
  // or the stub stops.
  while (connection.read_some(buffer, sizeof buffer) > 0) {
  }
}

}  // namespace orvane::testing
