#include "pdf-examine/page_node_scan.hpp"

#include "pdf-examine/plain_stream.hpp"

namespace orvane::pdf_examine {
namespace {

// Reads the dictionary of object `id` at `offset`, handing its keys to
// `on_key`, and the end of a plain object after it.
template <class OnKey>
bool read_dictionary_object(std::string_view text, std::uint64_t offset, ObjectId id,
                            ObjectText placement, OnKey&& on_key) {
  if (offset >= text.size()) return false;
  PdfLexer lexer(text, static_cast<std::size_t>(offset));
  if (placement == ObjectText::plain && !read_object_header(lexer, id)) return false;
  if (!lexer.dictionary(1, [&](std::string_view key) { return on_key(key, lexer); })) return false;
  return placement == ObjectText::in_stream || read_object_end(lexer);
}

}  // namespace

std::optional<PageNode> scan_page_node(std::string_view text, std::uint64_t offset, ObjectId id,
                                       ObjectText placement, bool keep_kids) {
  PageNode node;
  bool type = false;
  std::size_t kids = 0;
  const auto read_key = [&](std::string_view key, PdfLexer& lexer) {
    bool* seen = key == "Kids"     ? &node.has_kids
                 : key == "Parent" ? &node.has_parent
                 : key == "Type"   ? &type
                                   : nullptr;
    if (seen != nullptr) {
      if (*seen) return false;
      *seen = true;
    }
    if (key != "Kids") return lexer.skip_value(1);
    return lexer.array([&] {
      const auto kid = lexer.reference();
      if (!kid || ++kids > PAGE_NODE_KIDS) return false;
      if (keep_kids) node.kids.push_back(*kid);
      return true;
    });
  };
  if (!read_dictionary_object(text, offset, id, placement, read_key)) return std::nullopt;
  return node;
}

std::optional<ObjectId> scan_catalog_pages(std::string_view text, std::uint64_t offset, ObjectId id,
                                           ObjectText placement) {
  std::optional<ObjectId> pages;
  bool seen = false;
  const auto read_key = [&](std::string_view key, PdfLexer& lexer) {
    if (key != "Pages") return lexer.skip_value(1);
    if (seen) return false;
    seen = true;
    pages = lexer.reference();
    return pages.has_value();
  };
  if (!read_dictionary_object(text, offset, id, placement, read_key)) return std::nullopt;
  return pages;
}

}  // namespace orvane::pdf_examine
