// Side by side in one run, alternating so that load from elsewhere hits both:
//   conversion   convert_office_document on a 10-page document against the
//                same LibreOffice command run bare (fresh profile and fonts.conf
//                each run, as ours has). Goal: overhead at most 5 %. The same
//                command through run_command alone is timed too, to tell the
//                runner's share from the conversion's own steps.
//   blank_pages  the blank-page removal as a conversion's last step takes it
//                (orvane-pdf-examine in a confined child, the file then
//                replaced) on a 500-page PDF (every 25th inner page empty)
//                against `qpdf in.pdf --pages in.pdf 1-z -- out.pdf`.
//                Goal: ratio at most 1.5.
// Prints the median of each side and the ratio. Usage: office_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/office/pdf_builder.hpp"
#include "integration/office/office_test_support.hpp"
#include "process/platform.hpp"
#include "queue/document_kind.hpp"
#include "queue/office_conversion.hpp"
#include "queue/pdf_examination.hpp"
#include "report/figure.hpp"
#include "support/child_process.hpp"
#include "support/own_programs.hpp"
#include "support/run_sync.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace orvane;

// Times one call of work, including any check made inside it. Preparation that should not count
// has to happen before the call.
double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sorts its own copy. Five samples give the third smallest, and an even count gives the upper
// middle one: index 10 of 20. At least one sample is required.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Builds a flat OpenDocument text as one string. Pages 2 to 10 start with a paragraph in the style
// PB, which forces a page break, and 20 short lines follow each heading. Chinese and Latin text
// are mixed, so the layout has to deal with both scripts.
std::string ten_page_document() {
  std::string body;
  for (int page = 1; page <= 10; ++page) {
    body += std::string("<text:p") + (page > 1 ? " text:style-name=\"PB\"" : "") + ">第 " +
            std::to_string(page) + " 页 Page " + std::to_string(page) + "</text:p>\n";
    for (int line = 0; line < 20; ++line) {
      body += "<text:p>这是用于性能测试的一行文字。 A line of text for the benchmark.</text:p>\n";
    }
  }
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:automatic-styles><style:style style:name="PB" style:family="paragraph">
<style:paragraph-properties fo:break-before="page"/></style:style></office:automatic-styles>
<office:body><office:text>
)" + body +
         "</office:text></office:body></office:document>\n";
}

// Ends the whole program, so the code after a failed check can rely on the step having succeeded.
void fail(const std::string& what) {
  std::fprintf(stderr, "office_bench: %s\n", what.c_str());
  std::exit(1);
}

// Reduces the result to a string that is empty on success and otherwise holds the error. The spec
// is taken by value so that the coroutine owns it while it is suspended.
boost::asio::awaitable<std::string> run_spec(process::CommandSpec spec) {
  auto r = co_await process::run_command(std::move(spec));
  if (!r) co_return r.error().message();
  co_return std::string();
}

void bench_conversion(const fs::path& root, int runs) {
  const std::string soffice(process::platform::DEFAULT_LIBREOFFICE_PROGRAM);
  const fs::path input = root / "ten-pages.fodt";
  testing::write_text(input, ten_page_document());
  // Made once for all runs. Its font_dirs also go into the fonts.conf of the two reference sides,
  // so the three sides see the same fonts.
  auto converters = testing::make_converters(soffice, "");
  std::vector<double> ours, bare;
  auto run_ours = [&](int run) {
    // A fresh folder for each run, created before the clock starts, so that no run finds files
    // left by an earlier one.
    const fs::path work = root / ("ours-" + std::to_string(run));
    fs::create_directory(work);
    ours.push_back(seconds_of([&] {
      auto status = testing::run_task(queue::convert_office_document(
          converters, input, work, root / "ours.pdf", "word2pdf", std::chrono::minutes(5)));
      if (!status) fail(status.error().message());
    }));
  };
  auto run_bare = [&](int run) {
    const fs::path plain = root / ("bare-" + std::to_string(run));
    // The profile, the font cache and fonts.conf are prepared outside the timed call. Each run has
    // its own, so LibreOffice starts from an empty profile and font cache every time.
    fs::create_directories(plain / "font-cache");
    fs::create_directories(plain / "libreoffice-profile");
    testing::write_text(plain / "fonts.conf",
                        queue::fonts_conf_text(converters.font_dirs, plain / "font-cache"));
    testing::ChildOptions options;
    options.args = {
        "-env:UserInstallation=file://" + (plain / "libreoffice-profile").string() + "/",
        "--headless",
        "--convert-to",
        std::string(queue::WORD_PDF_EXPORT_FILTER),
        "--outdir",
        plain.string(),
        input.string()};
    options.env = {{"FONTCONFIG_FILE", (plain / "fonts.conf").string()}};
    options.working_dir = queue::conversion_temp_root().string();
    bare.push_back(seconds_of([&] {
      auto result = testing::run_child(soffice, options, std::chrono::minutes(5));
      // The exit status alone is not enough, because LibreOffice can end with 0 without having
      // written a PDF. The expected name follows from the input, ten-pages.fodt.
      if (result.exit_status != 0 || !fs::exists(plain / "ten-pages.pdf")) fail(result.err);
    }));
  };
  std::vector<double> runner;
  // Repeats the preparation and arguments of run_bare but starts the program through run_command.
  // The two must be kept in step, or their difference no longer shows the runner's share.
  auto run_runner = [&](int run) {
    const fs::path plain = root / ("runner-" + std::to_string(run));
    fs::create_directories(plain / "font-cache");
    fs::create_directories(plain / "libreoffice-profile");
    testing::write_text(plain / "fonts.conf",
                        queue::fonts_conf_text(converters.font_dirs, plain / "font-cache"));
    process::CommandSpec spec;
    spec.program = soffice;
    spec.args = {"-env:UserInstallation=file://" + (plain / "libreoffice-profile").string() + "/",
                 "--headless",
                 "--convert-to",
                 std::string(queue::WORD_PDF_EXPORT_FILTER),
                 "--outdir",
                 plain.string(),
                 input.string()};
    spec.env = {{"FONTCONFIG_FILE", (plain / "fonts.conf").string()}};
    spec.current_dir = queue::conversion_temp_root();
    spec.timeout = std::chrono::minutes(5);
    runner.push_back(seconds_of([&] {
      auto r = testing::run_task(run_spec(spec));
      if (!r.empty()) fail(r);
    }));
  };
  // Alternate which side goes first, so neither always finds warmer caches.
  for (int run = 0; run < runs; ++run) {
    // The bare command keeps the middle place, while the other two swap ends. With five runs, ours
    // goes first in runs 0, 2 and 4.
    if (run % 2 == 0) {
      run_ours(run);
      run_bare(run);
      run_runner(run);
    } else {
      run_runner(run);
      run_bare(run);
      run_ours(run);
    }
  }
  // Medians of 2.06 s and 2.00 s give 1.03, printed as an overhead of +3.0 %. The runner's time is
  // only printed and has no goal.
  const double ratio = median(ours) / median(bare);
  std::printf(
      "conversion  10 pages  ours %.3f s  bare LibreOffice %.3f s  overhead %+.1f %%"
      "  (run_command alone %.3f s)\n",
      median(ours), median(bare), (ratio - 1.0) * 100.0, median(runner));
  bench::print_figure("conversion_vs_bare_libreoffice", ratio, bench::Goal::at_most, 1.05);
}

void bench_blank_pages(const fs::path& root, int runs) {
  std::vector<testing::PageSpec> pages;
  for (int page = 1; page <= 500; ++page) {
    // Pages 25, 50 and so on up to 475 are empty, which makes 19. Page 500 is also a multiple of
    // 25 but keeps its text, so the last page is not blank. The check below expects exactly 19.
    pages.push_back(page % 25 == 0 && page < 500
                        ? testing::empty_page()
                        : testing::text_page("page " + std::to_string(page)));
  }
  const fs::path source = root / "500.pdf";
  testing::write_pdf(source.string(), pages);
  auto pool = runtime::make_blocking_pool(2);
  const queue::PdfExaminer examiner{testing::pdf_examine_program(),
                                    process::default_command_runner(), pool,
                                    std::make_shared<const fs::path>(root)};
  std::vector<double> ours, plain;
  for (int run = 0; run < runs; ++run) {
    const fs::path copy = root / "ours.pdf";
    // The removal replaces the file it is given, so each run needs a new copy, or the second would
    // find no blank pages left. Copying is not timed.
    fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
    ours.push_back(seconds_of([&] {
      auto answer = testing::run_sync(
          queue::examine_pdf(examiner, queue::Examination::remove_blank_pages, copy));
      // A failed call, another kind of answer or a different count all stop the benchmark, so no
      // time is printed for work that was not done.
      if (!answer || answer->kind != pdf_examine::Answer::Kind::removed || answer->number != 19) {
        fail("blank-page removal did not remove 19 pages");
      }
    }));
    testing::ChildOptions options;
    // In qpdf's page ranges z means the last page, so 1-z takes over the whole document. The
    // reference thus reads and writes all 500 pages without looking for blank ones, and it leaves
    // the source untouched for the next run.
    options.args = {source.string(), "--pages", source.string(),
                    "1-z",           "--",      (root / "qpdf.pdf").string()};
    plain.push_back(seconds_of([&] {
      auto result = testing::run_child("/usr/bin/qpdf", options);
      if (result.exit_status != 0) fail(result.err);
    }));
  }
  std::printf("blank_pages 500 pages  ours %.1f ms  qpdf rewrite %.1f ms  ratio %.2f\n",
              median(ours) * 1e3, median(plain) * 1e3, median(ours) / median(plain));
  bench::print_figure("blank_pages_vs_qpdf_rewrite", median(ours) / median(plain),
                      bench::Goal::at_most, 1.5);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number becomes 0 and is raised to 1, which keeps the lists given to median
  // from being empty.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  testing::TempDir dir;
  // The blank-page part takes four times as many samples, 20 by default. Both parts use the name
  // ours.pdf in this folder, so they have to run one after the other.
  bench_blank_pages(dir.path(), runs * 4);
  bench_conversion(dir.path(), runs);
  return 0;
}
