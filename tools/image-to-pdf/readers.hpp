// Picture readers, one per file format. Each calls the sink once per page.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "picture.hpp"

namespace orvane::image_to_pdf {

enum class Format { jpeg, png, tiff, bmp, heif };

// The format by the file's first bytes; the file name plays no part.
std::optional<Format> detect_format(std::span<const std::uint8_t> data);

std::string_view format_name(Format format);

// Reads every picture of `data` in the given format.
Status read_pictures(Format format, std::span<const std::uint8_t> data, const PictureSink& sink);

// The JPEG reader keeps `data` referenced by the picture: it must outlive the sink call.
Status read_jpeg(std::span<const std::uint8_t> data, const PictureSink& sink);
Status read_png(std::span<const std::uint8_t> data, const PictureSink& sink);
Status read_tiff(std::span<const std::uint8_t> data, const PictureSink& sink);
Status read_bmp(std::span<const std::uint8_t> data, const PictureSink& sink);
Status read_heif(std::span<const std::uint8_t> data, const PictureSink& sink);

}  // namespace orvane::image_to_pdf
