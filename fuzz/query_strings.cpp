// The query strings of the operations that take one: each record decoded from
// the same text, and the list query validated as the operation does.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vivo/models/query_models.hpp"
#include "vivo/models/validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::vivo;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  (void)decode_query_groups(raw);
  if (auto list = decode_list_jobs_query(raw)) (void)list_jobs_validation(*list);
  (void)decode_pairing_link_query(raw);
  (void)decode_pair_browser_query(raw);
  return 0;
}
