// Which conversion route a file takes, decided by its extension alone.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::queue {

struct DocumentKind {
  enum class Kind { Pdf, Image, Office, Unsupported };

  Kind kind = Kind::Unsupported;
  // For Office: "word2pdf", "excel2pdf" or "ppt2pdf" (the WPS subcommand);
  // empty otherwise.
  std::string_view wps_subcommand;

  static DocumentKind pdf() { return {Kind::Pdf, {}}; }
  static DocumentKind image() { return {Kind::Image, {}}; }
  static DocumentKind office(std::string_view subcommand) { return {Kind::Office, subcommand}; }
  static DocumentKind unsupported() { return {Kind::Unsupported, {}}; }

  friend bool operator==(const DocumentKind&, const DocumentKind&) = default;
};

// pdf; jpg jpeg png tif tiff bmp heic; doc docx wps rtf odt (word2pdf);
// xls xlsx xlsm csv et (excel2pdf); ppt pptx pps ppsx dps (ppt2pdf); any
// other extension, or none, is Unsupported.
DocumentKind classify_document(const std::filesystem::path& path);

// The folder under which conversion work folders are created.
std::filesystem::path conversion_temp_root();

}  // namespace orvane::queue
