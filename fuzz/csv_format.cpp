// A client's CSV file as the server reads it before LibreOffice does: its
// encoding (with the charset detector) and separator, told from a sample that
// is the whole file or cut anywhere, and the import filter made of them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "queue/csv_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::queue;
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (bool whole_file : {true, false}) {
    const CsvFormat format = detect_csv_format(raw, whole_file);
    if (std::string_view(",;\t|").find(format.separator) == std::string_view::npos) std::abort();
    if (format.columns == 0 || format.columns > raw.size() + 1) std::abort();
    if (libreoffice_csv_filter(format).find(",0,false,false") == std::string::npos) std::abort();
  }
  return 0;
}
