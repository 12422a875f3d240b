// Which conversion route a file takes, decided by its extension alone.
#pragma once

#include <filesystem>
#include <string_view>

namespace orvane::queue {

struct DocumentKind {
  enum class Kind { pdf, image, office, unsupported };

  Kind kind = Kind::unsupported;
  // For Office: "word2pdf", "excel2pdf" or "ppt2pdf" (the WPS subcommand);
  // empty otherwise.
  std::string_view wps_subcommand;

  static DocumentKind pdf() { return {Kind::pdf, {}}; }
  static DocumentKind image() { return {Kind::image, {}}; }
  static DocumentKind office(std::string_view subcommand) { return {Kind::office, subcommand}; }
  static DocumentKind unsupported() { return {Kind::unsupported, {}}; }

  friend bool operator==(const DocumentKind&, const DocumentKind&) = default;
};

// pdf; jpg jpeg png tif tiff bmp heic; doc docx wps rtf odt (word2pdf);
// xls xlsx xlsm csv et (excel2pdf); ppt pptx pps ppsx dps (ppt2pdf); any
// other extension, or none, is Unsupported.
DocumentKind classify_document(const std::filesystem::path& path);

// The folder under which conversion work folders are created.
std::filesystem::path conversion_temp_root();

}  // namespace orvane::queue
