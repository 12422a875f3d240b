/*
 * Computes SHA-256 over bytes in memory or over a file read in blocks, and returns it as
 * hexadecimal text. Both paths start a context, feed it and finish it through the same helpers, so
 * equal content gives equal text. Only the file path reports errors, as the errno of the failed
 * open or read.
 */
#include "OrvaneVivoCore/Sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace orvane::vivo_core {
namespace {

struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

std::string hex(const unsigned char* digest, unsigned int length) {
  static constexpr char HEX_DIGITS[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // The high half comes first: byte 0xAF gives 10, then 15, so "af". A 32-byte digest becomes 64
    // characters.
    out += HEX_DIGITS[digest[i] >> 4];
    out += HEX_DIGITS[digest[i] & 0x0F];
  }
  return out;
}

Context startDigest() {
  Context context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    // Only an exhausted allocator can get here.
    throw std::bad_alloc();
  }
  return context;
}

std::string finish(EVP_MD_CTX* context) {
  // Sized for the largest digest the library supports; `length` tells how much of it was filled.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  return hex(digest, length);
}

}  // namespace

std::string sha256Hex(std::string_view bytes) {
  Context context = startDigest();
  EVP_DigestUpdate(context.get(), bytes.data(), bytes.size());
  return finish(context.get());
}

Result<std::string, PlatformError> sha256HexOfFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unexpected(PlatformError::fromErrno(errno, path));
  Context context = startDigest();
  std::vector<char> buffer(1 << 20);
  while (true) {
    const ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so it is tried again.
      if (errno == EINTR) continue;
      // Saved first because close may overwrite errno.
      const int error = errno;
      close(fd);
      return unexpected(PlatformError::fromErrno(error, path));
    }
    // A read may return less than a full buffer, so only the `n` bytes just received are digested.
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n));
  }
  close(fd);
  return finish(context.get());
}

}  // namespace orvane::vivo_core
