// The job list's page cursor. Any text that decodes is re-encoded and must decode to the same
// position; and a position made of the input's first bytes (any instant the store can write,
// any id) must come back unchanged from its cursor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "api/jobs/job_cursor.hpp"

namespace {

using orvane::database::JobCursor;

// The instants the store's time text can hold: 0000-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
constexpr std::int64_t FIRST_SECOND = -62167219200;
constexpr std::int64_t LAST_SECOND = 253402300799;

bool same(const JobCursor& a, const JobCursor& b) {
  return a.created_at == b.created_at && a.id == b.id;
}

void check_round_trip(const JobCursor& position) {
  const auto back =
      orvane::api::jobs::decode_job_cursor(orvane::api::jobs::encode_job_cursor(position));
  if (!back || !same(*back, position)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::api::jobs;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto position = decode_job_cursor(text)) {
    check_round_trip(*position);
    // The encoder writes one form per position.
    const auto again = decode_job_cursor(encode_job_cursor(*position));
    if (!again || encode_job_cursor(*again) != encode_job_cursor(*position)) std::abort();
  }

  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  JobCursor made;
  if (size < sizeof seconds + sizeof nanoseconds + made.id.bytes.size()) return 0;
  std::memcpy(&seconds, data, sizeof seconds);
  std::memcpy(&nanoseconds, data + sizeof seconds, sizeof nanoseconds);
  std::memcpy(made.id.bytes.data(), data + sizeof seconds + sizeof nanoseconds,
              made.id.bytes.size());
  made.created_at.seconds =
      FIRST_SECOND + static_cast<std::int64_t>(
                         seconds % static_cast<std::uint64_t>(LAST_SECOND - FIRST_SECOND + 1));
  made.created_at.nanoseconds = nanoseconds % 1'000'000'000;
  check_round_trip(made);
  return 0;
}
