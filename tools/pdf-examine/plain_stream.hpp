// A stream object written plainly in a PDF file (a cross-reference stream, an
// object stream), read and decoded without the PDF library, strictly: its
// object header, its dictionary, its data of exactly /Length bytes between
// "stream" and "endstream", /FlateDecode or no filter.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf-examine/pdf_syntax.hpp"

namespace orvane::pdf_examine {

// Reads a key of the stream's dictionary other than /Length, /Filter and
// /DecodeParms: consumes its value from the lexer (skip it, or read it), and
// gives false to give up on the stream.
using StreamKeyReader = std::function<bool(std::string_view key, PdfLexer& lexer)>;

// The value of an indirect /Length, or none when it cannot be read.
using LengthReader = std::function<std::optional<std::uint64_t>(ObjectId)>;

// What a stream may decode to as its dictionary (read by then) says, instead
// of the bounded read's bound for one stream; none when the dictionary does
// not say.
using DecodedBound = std::function<std::optional<std::uint64_t>()>;

// The stream object at `offset` of `file`: object `id`, or any object when
// `id` is none. Its data decoded (and counted against the bounded read on this
// thread), or none for anything unusual about it: another object there, a
// dictionary that does not read, a /Length that is neither an integer nor (with
// `indirect_length`) a reference it reads, "stream" not followed by a line end
// ("\n" or "\r\n"), no "endstream" right after the data, "endobj" missing,
// another filter or a filter list, /DecodeParms other than a dictionary of
// integers, data that its decoder fails or warns about, data without a filter
// longer than one stream may decode to. With `decoded_bound`, the stream's
// data counts against the bound it gives.
std::optional<std::string> read_plain_stream(std::string_view file, std::uint64_t offset,
                                             std::optional<ObjectId> id,
                                             const StreamKeyReader& other_key,
                                             const LengthReader* indirect_length = nullptr,
                                             const DecodedBound* decoded_bound = nullptr);

// An object written plainly at `offset` as "N G obj" (object `id`, or any
// object numbered from 1 when `id` is none), with the lexer put after "obj".
bool read_object_header(PdfLexer& lexer, std::optional<ObjectId> id);

// The end of a plain object after its value: "endobj", and something besides
// white space after it (the library takes an object at the very end of the
// file for a damaged one).
bool read_object_end(PdfLexer& lexer);

// The integer object `id` written plainly at `offset` (what an indirect
// /Length names).
std::optional<std::uint64_t> read_plain_integer(std::string_view file, std::uint64_t offset,
                                                ObjectId id);

}  // namespace orvane::pdf_examine
