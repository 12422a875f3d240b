// orvane-pdf-examine: reads a client's PDF for the server, which runs it as a
// confined child under a memory cap and a time limit instead of reading the
// PDF itself.
//
//   orvane-pdf-examine count PDF
//       the pages of the page tree ("pages", with where the PDF ends when
//       bytes after its last "%%EOF" were left out; or "refused")
//   orvane-pdf-examine remove-blank-pages PDF OUTPUT
//       PDF without its blank inner pages written to OUTPUT, a new file
//       ("removed", and OUTPUT only when some were removed; or "failed")
//
// The answer is one line on standard output (answer.hpp) with exit status 0.
// A wrong command line gets the usage on standard error and exit status 2.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "pdf-examine/answer.hpp"
#include "pdf-examine/blank_pages.hpp"
#include "pdf-examine/page_count.hpp"

namespace orvane::pdf_examine {
namespace {

constexpr std::string_view USAGE =
    "用法：orvane-pdf-examine count <PDF 文件> | remove-blank-pages <PDF 文件> <输出文件>\n";

int say(const Answer& answer) {
  const std::string line = answer_line(answer);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, line.data() + written, line.size() - written);
    if (n <= 0) return 1;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

Answer count(const char* path) {
  const PageTree tree = read_page_tree(path);
  if (tree.refusal) return refused_answer(*tree.refusal, tree.cause);
  return pages_answer(tree.pages, tree.read_up_to);
}

Answer remove_blank_pages(const char* input, const char* output) {
  const auto removed = remove_blank_inner_pages(input, output);
  if (!removed) return failed_answer(removed.error());
  return removed_answer(*removed);
}

}  // namespace
}  // namespace orvane::pdf_examine

int main(int argc, char** argv) {
  using namespace orvane::pdf_examine;
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "count" && argc == 3) return say(count(argv[2]));
  if (mode == "remove-blank-pages" && argc == 4) return say(remove_blank_pages(argv[2], argv[3]));
  std::fputs(USAGE.data(), stderr);
  return 2;
}
