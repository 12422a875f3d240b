#include "pdf-examine/quick_page_count.hpp"

#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <qpdf/Constants.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjGen.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include "pdf-examine/cross_reference.hpp"
#include "pdf-examine/page_tree_objects.hpp"
#include "pdf-examine/pdf_limits.hpp"
#include "pdf-examine/plain_stream.hpp"

namespace orvane::pdf_examine {
namespace {

// The cross-reference table's entry types of an object written plainly and
// of one in an object stream.
constexpr int UNCOMPRESSED = 1;
constexpr int COMPRESSED = 2;

// An object stream read from the file, as the library reads it when it
// resolves an object in it: the stream written plainly as object N 0, its
// /N and /First direct integers.
std::optional<ObjectStream> file_object_stream(std::string_view file, const ObjectTable& table,
                                               std::uint32_t number) {
  const ObjectId id{number, 0};
  const auto place = table.find(id);
  if (!place || place->kind != ObjectPlace::Kind::plain) return std::nullopt;
  std::optional<std::int64_t> count;
  std::optional<std::int64_t> first;
  bool count_seen = false;
  bool first_seen = false;
  const StreamKeyReader keys = [&](std::string_view key, PdfLexer& lexer) {
    auto* value = key == "N" ? &count : key == "First" ? &first : nullptr;
    if (value == nullptr) return lexer.skip_value(1);
    bool& seen = key == "N" ? count_seen : first_seen;
    if (seen) return false;
    seen = true;
    *value = lexer.unsigned_integer(MAX_OBJECT_NUMBER);
    return value->has_value();
  };
  const LengthReader length = [&](ObjectId length_id) -> std::optional<std::uint64_t> {
    const auto length_place = table.find(length_id);
    if (!length_place || length_place->kind != ObjectPlace::Kind::plain) return std::nullopt;
    return read_plain_integer(file, length_place->where, length_id);
  };
  auto data = read_plain_stream(file, place->where, id, keys, &length);
  if (!data || !count || !first) return std::nullopt;
  return ObjectStream::read(std::move(*data), *count, *first);
}

// An object stream as the library decodes it; none once the library warns.
std::optional<ObjectStream> library_object_stream(QPDF& pdf, std::uint32_t number) {
  const std::size_t warnings = pdf.numWarnings();
  try {
    QPDFObjectHandle stream = pdf.getObjectByID(static_cast<int>(number), 0);
    if (!stream.isStream()) return std::nullopt;
    QPDFObjectHandle dict = stream.getDict();
    QPDFObjectHandle count = dict.getKey("/N");
    QPDFObjectHandle first = dict.getKey("/First");
    if (!count.isInteger() || !first.isInteger()) return std::nullopt;
    const std::shared_ptr<Buffer> data = stream.getStreamData(qpdf_dl_specialized);
    if (pdf.numWarnings() != warnings || !BoundedPdfRead::fits_one_stream(data->getSize())) {
      return std::nullopt;
    }
    return ObjectStream::read(
        std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize()),
        count.getIntValue(), first.getIntValue());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The library's cross-reference table as the walk's own.
ObjectTable library_table(QPDF& pdf) {
  ObjectTable table;
  for (const auto& [og, entry] : pdf.getXRefTable()) {
    if (og.getObj() <= 0 || og.getGen() < 0) continue;
    const auto number = static_cast<std::uint32_t>(og.getObj());
    const auto generation = static_cast<std::uint32_t>(og.getGen());
    if (entry.getType() == UNCOMPRESSED && entry.getOffset() > 0) {
      table.add(number, ObjectTable::Entry::plain, generation,
                static_cast<std::uint64_t>(entry.getOffset()));
    } else if (entry.getType() == COMPRESSED && entry.getObjStreamNumber() > 0) {
      table.add(number, ObjectTable::Entry::in_stream, generation,
                static_cast<std::uint64_t>(entry.getObjStreamNumber()));
    }
  }
  return table;
}

}  // namespace

std::optional<QuickCount> quick_page_count(std::string_view file) {
  auto xref = read_cross_reference(file);
  if (!xref || xref->encrypted) return std::nullopt;
  PdfObjects objects(file, std::move(xref->objects),
                     [file](std::uint32_t number, const ObjectTable& table) {
                       return file_object_stream(file, table, number);
                     });
  const auto root = objects.catalog_pages(xref->root);
  if (!root) return std::nullopt;
  return count_page_tree(objects, *root);
}

std::optional<QuickCount> quick_page_count(QPDF& pdf, std::string_view file) {
  if (!starts_with_pdf_header(file)) return std::nullopt;
  // The catalog's entry as it stands, not followed: only its number is needed.
  const QPDFObjectHandle root = pdf.getRoot().getKey("/Pages");
  if (!root.isIndirect()) return std::nullopt;
  PdfObjects objects(file, library_table(pdf), [&pdf](std::uint32_t number, const ObjectTable&) {
    return library_object_stream(pdf, number);
  });
  return count_page_tree(objects, ObjectId{static_cast<std::uint32_t>(root.getObjGen().getObj()),
                                           static_cast<std::uint32_t>(root.getObjGen().getGen())});
}

}  // namespace orvane::pdf_examine
