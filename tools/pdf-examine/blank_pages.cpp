#include "pdf-examine/blank_pages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFTokenizer.hh>
#include <qpdf/QPDFWriter.hh>

#include "common/os_error.hpp"
#include "pdf-examine/examination_rules.hpp"
#include "pdf-examine/pdf_file.hpp"
#include "pdf-examine/pdf_limits.hpp"

namespace orvane::pdf_examine {
namespace {

namespace fs = std::filesystem;

Error os_error(int error_number) { return Error(os_error_text(error_number)); }

// One stream's data decoded through its filters; the undecoded data when a
// filter cannot be applied or decoding fails. Picture codecs (DCT) are not
// applied: pixels are no page content, and their decoders take memory by the
// picture's declared size.
std::string stream_data(QPDFObjectHandle stream) {
  std::string decoded;
  {
    Pl_String sink("page content", nullptr, decoded);
    bool filtered = false;
    if (stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, true)) {
      return decoded;
    }
  }
  auto raw = stream.getRawStreamData();
  return std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
}

// The page's content streams in order, each followed by a line feed.
std::string page_content(QPDFObjectHandle page) {
  std::string content;
  auto append = [&content](QPDFObjectHandle item) {
    if (!item.isStream()) return;
    content += stream_data(item);
    content += '\n';
  };
  QPDFObjectHandle contents = page.getKey("/Contents");
  if (contents.isArray()) {
    for (auto item : contents.aitems()) append(item);
  } else {
    append(contents);
  }
  return content;
}

// Annotations that count: elements of the page's own "Annots" array that are
// references to dictionaries. An "Annots" reference that does not lead to an
// array makes the page count as annotated.
bool has_annotations(QPDFObjectHandle page) {
  QPDFObjectHandle annots = page.getKey("/Annots");
  if (annots.isIndirect() && !annots.isArray()) return true;
  if (!annots.isArray()) return false;
  for (auto item : annots.aitems()) {
    if (item.isIndirect() && item.isDictionary()) return true;
  }
  return false;
}

// The output file: created exclusively, removed again unless kept.
class OutputFile {
 public:
  explicit OutputFile(fs::path path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() {
    if (created_ && !kept_) ::unlink(path_.c_str());
  }

  // Writes the whole document (a complete new file) to the path.
  Status write(QPDF& doc) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return os_error(errno);
    created_ = true;
    FILE* stream = ::fdopen(fd, "wb");
    if (stream == nullptr) {
      const int error_number = errno;
      ::close(fd);
      return os_error(error_number);
    }
    try {
      QPDFWriter writer(doc);
      writer.setOutputFile(path_.c_str(), stream, false);
      writer.write();
    } catch (const std::exception& e) {
      std::fclose(stream);
      return Error(e.what());
    }
    int failure = 0;
    if (std::fflush(stream) != 0) failure = errno;
    if (std::fclose(stream) != 0 && failure == 0) failure = errno;
    if (failure != 0) return os_error(failure);
    return {};
  }

  const fs::path& path() const { return path_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  bool created_ = false;
  bool kept_ = false;
};

Result<std::size_t> count_pages_of(const fs::path& path) {
  try {
    auto document = PdfDocument::load(path);
    if (!document) return std::move(document).error();
    return QPDFPageDocumentHelper((*document)->pdf()).getAllPages().size();
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

}  // namespace

bool is_non_marking_operator(std::string_view op) {
  return std::find(NON_MARKING_OPERATORS.begin(), NON_MARKING_OPERATORS.end(), op) !=
         NON_MARKING_OPERATORS.end();
}

// A strict reading of the content: any token the tokenizer refuses, braces,
// unbalanced arrays or dictionaries, an operator inside an array or a
// dictionary, or operands without an operator at the end make it unparsable.
// The first marking operator settles the answer, so an inline image (BI) is
// never read further.
bool content_is_blank(std::string_view content) {
  // A final line feed ends a comment that runs to the end of the content.
  auto input = std::make_shared<BufferInputSource>("page content", std::string(content) + "\n");
  QPDFTokenizer tokenizer;
  tokenizer.allowEOF();
  int depth = 0;  // open arrays and dictionaries
  bool pending_operands = false;
  for (;;) {
    QPDFTokenizer::Token token = tokenizer.readToken(input, "page content", true);
    switch (token.getType()) {
      case QPDFTokenizer::tt_eof:
        return depth == 0 && !pending_operands;
      case QPDFTokenizer::tt_word:
        if (depth != 0 || !is_non_marking_operator(token.getValue())) return false;
        pending_operands = false;
        break;
      case QPDFTokenizer::tt_array_open:
      case QPDFTokenizer::tt_dict_open:
        ++depth;
        pending_operands = true;
        break;
      case QPDFTokenizer::tt_array_close:
      case QPDFTokenizer::tt_dict_close:
        if (--depth < 0) return false;
        break;
      case QPDFTokenizer::tt_integer:
      case QPDFTokenizer::tt_real:
      case QPDFTokenizer::tt_name:
      case QPDFTokenizer::tt_string:
      case QPDFTokenizer::tt_null:
      case QPDFTokenizer::tt_bool:
        pending_operands = true;
        break;
      case QPDFTokenizer::tt_space:
      case QPDFTokenizer::tt_comment:
        break;
      default:  // tt_bad, braces, anything unexpected
        return false;
    }
  }
}

bool page_is_blank(QPDF& /*doc*/, QPDFPageObjectHelper& page) {
  try {
    QPDFObjectHandle dict = page.getObjectHandle();
    if (!dict.isDictionary()) return false;
    if (has_annotations(dict)) return false;
    return content_is_blank(page_content(dict));
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::size_t> remove_blank_inner_pages(const fs::path& input, const fs::path& output) {
  const BoundedPdfRead bound(BLANK_PAGE_LIMITS);
  const auto past_limit = [&bound, &input] { return uncheckable_pdf(input, bound.why()); };
  std::unique_ptr<PdfDocument> document;
  std::vector<QPDFPageObjectHelper> pages;
  try {
    auto loaded = PdfDocument::load(input);
    if (!loaded) return uncheckable_pdf(input, loaded.error().message());
    document = std::move(*loaded);
    pages = QPDFPageDocumentHelper(document->pdf()).getAllPages();
  } catch (const std::exception& e) {
    return uncheckable_pdf(input, e.what());
  }
  if (bound.exceeded()) return past_limit();
  QPDF& doc = document->pdf();
  const std::size_t page_count = pages.size();
  if (page_count < 3) return std::size_t{0};

  std::vector<std::size_t> blank;
  for (std::size_t i = 1; i + 1 < page_count; ++i) {
    if (page_is_blank(doc, pages[i])) blank.push_back(i);
  }
  // A page cut off at the limit counts as not blank; nothing is written.
  if (bound.exceeded()) return past_limit();
  if (blank.empty()) return std::size_t{0};

  try {
    QPDFPageDocumentHelper helper(doc);
    for (std::size_t i : blank) helper.removePage(pages[i]);
  } catch (const std::exception& e) {
    return uncheckable_pdf(input, e.what());
  }

  OutputFile out(output);
  if (auto written = out.write(doc); !written) return std::move(written).error();
  auto reloaded = count_pages_of(out.path());
  if (bound.exceeded()) return past_limit();
  if (!reloaded) {
    return Error("无法校验分页调整后的 PDF").caused_by(reloaded.error().message());
  }
  if (*reloaded != page_count - blank.size()) return Error("分页调整后的页数不符合预期");
  out.keep();
  return blank.size();
}

}  // namespace orvane::pdf_examine
