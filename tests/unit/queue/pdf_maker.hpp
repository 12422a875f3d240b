// Small PDF files for tests and benchmarks, written with qpdf.
#pragma once

#include <cstddef>
#include <filesystem>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

namespace orvane::testing {

// A PDF with `pages` empty A4 pages (0 gives an empty page tree).
inline void make_pdf(const std::filesystem::path& path, std::size_t pages) {
  QPDF pdf;
  pdf.emptyPDF();
  QPDFPageDocumentHelper helper(pdf);
  for (std::size_t i = 0; i < pages; ++i) {
    auto page = pdf.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] /Resources << >> >>"));
    helper.addPage(page, false);
  }
  QPDFWriter writer(pdf, path.c_str());
  writer.setStaticID(true);
  writer.write();
}

}  // namespace orvane::testing
