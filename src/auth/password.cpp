#include "auth/password.hpp"

#include <argon2.h>
#include <sodium.h>
#include <sys/mman.h>

#include <cstdlib>

#include <fmt/format.h>

#include "auth/phc_string.hpp"

namespace orvane::auth {
namespace {

// Argon2's working memory comes straight from mmap and goes back with munmap,
// so that a finished hash returns its 19 MiB to the system at once instead of
// leaving it in some thread's malloc arena.
int map_memory(std::uint8_t** memory, std::size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *memory = mapped == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(mapped);
  return *memory == nullptr ? ARGON2_MEMORY_ALLOCATION_ERROR : ARGON2_OK;
}

void unmap_memory(std::uint8_t* memory, std::size_t bytes) { ::munmap(memory, bytes); }

argon2_type type_of(Argon2Variant variant) {
  switch (variant) {
    case Argon2Variant::d:
      return Argon2_d;
    case Argon2Variant::i:
      return Argon2_i;
    case Argon2Variant::id:
      break;
  }
  return Argon2_id;
}

// Fills `out` (its size is the output length) with Argon2 of the password
// under the settings of `phc`; gives libargon2's result code.
int compute(std::string_view password, const Argon2Phc& phc, std::vector<std::uint8_t>& out) {
  argon2_context context{};
  context.out = out.data();
  context.outlen = static_cast<std::uint32_t>(out.size());
  // libargon2 writes to the password only when asked to wipe it.
  context.pwd = reinterpret_cast<std::uint8_t*>(const_cast<char*>(password.data()));
  context.pwdlen = static_cast<std::uint32_t>(password.size());
  context.salt = const_cast<std::uint8_t*>(phc.salt.data());
  context.saltlen = static_cast<std::uint32_t>(phc.salt.size());
  context.ad =
      phc.associated_data.empty() ? nullptr : const_cast<std::uint8_t*>(phc.associated_data.data());
  context.adlen = static_cast<std::uint32_t>(phc.associated_data.size());
  context.t_cost = phc.passes;
  context.m_cost = phc.memory_kib;
  context.lanes = phc.lanes;
  context.threads = 1;
  context.version = phc.version;
  context.allocate_cbk = map_memory;
  context.free_cbk = unmap_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;
  if (password.size() > 0xffffffffULL) return ARGON2_PWD_TOO_LONG;
  return argon2_ctx(&context, type_of(phc.variant));
}

}  // namespace

Result<std::string> hash_admin_password(std::string_view password) {
  if (sodium_init() < 0) std::abort();  // no safe random source: never fall back
  Argon2Phc phc;
  phc.salt.resize(16);
  randombytes_buf(phc.salt.data(), phc.salt.size());
  phc.hash.resize(32);
  const int code = compute(password, phc, phc.hash);
  if (code != ARGON2_OK) {
    return Error(fmt::format("无法生成管理员密码摘要: {}", argon2_error_message(code)));
  }
  return format_argon2_phc(phc);
}

bool verify_admin_password(std::string_view password, std::string_view stored) {
  const auto phc = parse_argon2_phc(stored);
  if (!phc) return false;
  std::vector<std::uint8_t> computed(phc->hash.size());
  if (compute(password, *phc, computed) != ARGON2_OK) return false;
  return sodium_memcmp(computed.data(), phc->hash.data(), computed.size()) == 0;
}

}  // namespace orvane::auth
