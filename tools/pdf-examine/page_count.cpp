#include "pdf-examine/page_count.hpp"

#include <exception>
#include <new>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>

#include "pdf-examine/library_walk.hpp"
#include "pdf-examine/pdf_file.hpp"
#include "pdf-examine/pdf_limits.hpp"
#include "pdf-examine/quick_page_count.hpp"

namespace orvane::pdf_examine {
namespace {

Result<std::uint32_t> count_in(const std::filesystem::path& path, Wording wording) {
  PageTree tree = read_page_tree(path);
  if (tree.refusal) return unreadable_pdf(*tree.refusal, std::move(tree.cause), path, wording);
  return checked_count(tree.pages);
}

// The quick walk's answer as the tree's.
void take(const QuickCount& quick, PageTree& tree) {
  tree.pages = quick.pages;
  if (quick.node_twice) {
    tree.refusal = Refusal::damaged;
    tree.cause = "页面树中有节点出现了两次";
  }
}

// The file read without the library, where the quick walk can: true when it
// decided.
bool read_quickly(const std::filesystem::path& path, PageTree& tree) {
  const auto file = MappedFile::open(path);
  if (!file || !file->regular()) return false;
  const auto quick = quick_page_count(file->bytes());
  if (!quick) return false;
  take(*quick, tree);
  return true;
}

}  // namespace

PageTree read_page_tree(const std::filesystem::path& path) {
  PageTree tree;
  std::error_code unknown_size;
  const std::uintmax_t size = std::filesystem::file_size(path, unknown_size);
  const BoundedPdfRead bound(page_count_limits(unknown_size ? 0 : size));
  try {
    if (!read_quickly(path, tree) && !bound.exceeded()) {
      auto document = PdfDocument::load(path);
      if (!document) {
        tree.refusal = Refusal::file;
        tree.cause = document.error().message();
        return tree;
      }
      QPDF& pdf = (*document)->pdf();
      if (const auto quick = quick_page_count(pdf, (*document)->bytes())) {
        take(*quick, tree);
      } else if (bound.exceeded()) {
        // Refused below, without the library's walk decoding more.
      } else if (const auto pages = library_page_count(pdf)) {
        tree.pages = *pages;
      } else {
        tree.refusal = Refusal::damaged;
        tree.cause = fmt::format("页面树超过 {} 层", LIBRARY_WALK_DEPTH);
      }
      tree.read_up_to = (*document)->read_up_to();
    }
  } catch (const QPDFExc& e) {
    switch (e.getErrorCode()) {
      case qpdf_e_password:
        tree.refusal = Refusal::encrypted;
        break;
      case qpdf_e_system:
        tree.refusal = Refusal::file;
        break;
      default:
        tree.refusal = Refusal::damaged;
        break;
    }
    tree.cause = e.what();
  } catch (const std::bad_alloc&) {
    tree.refusal = Refusal::damaged;
    tree.cause = "读取 PDF 所需的内存超出限制";
  } catch (const std::exception& e) {
    tree.refusal = Refusal::damaged;
    tree.cause = e.what();
  }
  // The library gives up on a stream cut off at the limit in its own way (a
  // warning, a missing object, a repair): whatever it made of the file, the
  // file holds more than a PDF may.
  if (bound.exceeded()) {
    tree.refusal = Refusal::damaged;
    tree.cause = bound.why();
  }
  if (tree.refusal) {
    tree.pages = 0;
    tree.read_up_to.reset();
  }
  return tree;
}

Result<std::uint32_t> count_pdf_pages(const std::filesystem::path& path) {
  return count_in(path, Wording::plain);
}

Result<std::uint32_t> count_printable_pdf_pages(const std::filesystem::path& path) {
  return count_in(path, Wording::printable);
}

}  // namespace orvane::pdf_examine
