// Running programs and looking into the PDFs they write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "picture_makers.hpp"

namespace orvane::image_to_pdf_test {

struct ProcessResult {
  int status = -1;                     // exit status, -1 when it did not exit normally
  std::string err;                     // standard error
  bool killed = false;                 // still running at the deadline
  std::uint64_t peak_resident_kb = 0;  // the program's high-water mark
};

// Runs the program to its end, or kills it once `deadline` has passed.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::seconds deadline = std::chrono::seconds(60));

struct PageInfo {
  double width = 0;  // MediaBox, points
  double height = 0;
  std::string filter;  // of the page's image
  int bits = 0;
  bool has_smask = false;
  Bytes raw_image;  // the image stream's bytes as stored
};

// Every page of a PDF read with qpdf (which throws on a file it cannot read).
std::vector<PageInfo> read_pages(const std::filesystem::path& pdf);

struct Raster {
  int width = 0, height = 0;
  Bytes rgb;
  Rgb at(int x, int y) const;
};

// The first page rendered by pdftoppm at 72 dpi (1 point = 1 pixel).
Raster render_first_page(const std::filesystem::path& pdf);

}  // namespace orvane::image_to_pdf_test
