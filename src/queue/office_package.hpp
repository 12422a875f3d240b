// The size an Office package (the zip file behind .docx, .xlsx, .pptx, .odt
// and their kin) unpacks to, read from its central directory before any
// converter sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"

namespace orvane::queue {

// The most that the entries of one Office package may unpack to, in all.
inline constexpr std::uint64_t MAX_OFFICE_PACKAGE_CONTENT = 512ULL * 1024 * 1024;

// Why a package over that size is not converted.
inline constexpr std::string_view OFFICE_CONTENT_TOO_LARGE = "文档内容过大，无法转换";

// The sum of the uncompressed sizes that the zip's central directory
// declares for its entries (zip64 sizes included; saturating), or none when
// the file is no zip that can be read that far. Blocking.
//
// A declared size may lie, but LibreOffice reads no entry past the size its
// directory declares (a package whose entries unpack to more fails to load),
// and whatever a converter does with a package is bounded by its memory cap.
std::optional<std::uint64_t> declared_package_content(const std::filesystem::path& path);

// OFFICE_CONTENT_TOO_LARGE for a zip whose entries declare more than
// MAX_OFFICE_PACKAGE_CONTENT in all; any other file passes. Blocking.
Status check_office_package(const std::filesystem::path& path);

}  // namespace orvane::queue
