// The streaming multipart/form-data reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/vivo_router/harness.hpp"
#include "vivo/multipart.hpp"

namespace orvane::vivo::testing {
namespace {

namespace asio = boost::asio;

struct ReadField {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string data;
  std::size_t chunks = 0;
};

// Reads every field of a body; the error text when the reader fails.
struct ReadAll {
  // On failure this still holds the fields read so far, including the unfinished one if the error
  // came in the middle of its data.
  std::vector<ReadField> fields;
  std::string error;
};

// Both reader calls have three outcomes: an error, an empty optional at the end, or a value. The
// error has to be checked before the optional inside is read. An empty field ends the form, while
// an empty chunk ends just the current field and returns to the outer loop.
asio::awaitable<ReadAll> read_all(MultipartReader& reader) {
  ReadAll out;
  for (;;) {
    auto field = co_await reader.next_field();
    if (!field) {
      out.error = field.error().message();
      co_return out;
    }
    if (!*field) co_return out;
    ReadField f{(*field)->name.value_or("<none>"), (*field)->file_name.value_or("<none>"),
                (*field)->content_type.value_or("<none>"), "", 0};
    for (;;) {
      auto chunk = co_await reader.next_chunk();
      if (!chunk) {
        out.error = chunk.error().message();
        out.fields.push_back(f);
        co_return out;
      }
      if (!*chunk) break;
      f.data += **chunk;
      ++f.chunks;
    }
    out.fields.push_back(f);
  }
}

// The reader works on `source`, which lives until run() has finished the coroutine. With `fail`
// set, the source reports an error after its last byte instead of a normal end.
ReadAll parse(const std::string& body, std::size_t piece, bool fail = false) {
  StringBody source(body, piece);
  source.fail = fail;
  MultipartReader reader(source, "BOUNDARY");
  return run(read_all(reader));
}

// One form with the awkward cases together: a preamble and epilogue, header names in different
// case, escaped quotes in a file name, spaces after a delimiter, a percent-encoded file name, an
// empty field and a part with no headers.
std::string form() {
  std::string binary;
  // 3000 bytes run through all 256 values more than eleven times, so the data includes NUL, CR and
  // LF. CR is not followed by LF in this sequence; the line appended next adds the first such
  // pair.
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i % 256));
  binary += "\r\n--BOUNDAR";  // looks like the start of a delimiter, is data
  return "preamble to ignore\r\n"
         "--BOUNDARY\r\n"
         "Content-Disposition: form-data; name=\"copies\"\r\n"
         "\r\n"
         "2\r\n"
         "--BOUNDARY\r\n"
         "content-disposition: form-data; name=\"files\"; filename=\"报告 \\\"1\\\".pdf\"\r\n"
         "Content-Type: application/pdf\r\n"
         "\r\n" +
         binary +
         "\r\n"
         "--BOUNDARY  \r\n"
         "Content-Disposition: form-data; name=\"files\"; filename*=UTF-8''%E6%96%87.docx\r\n"
         "\r\n"
         "\r\n"
         "--BOUNDARY\r\n"
         "\r\n"
         "no head\r\n"
         "--BOUNDARY--\r\n"
         "epilogue";
}

TEST(VivoMultipart, ReadsFieldsWhateverTheReadSizes) {
  // Must be built exactly as in form(), since it is compared with the second field byte for byte.
  std::string binary;
  for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(i % 256));
  binary += "\r\n--BOUNDAR";
  // Single-byte reads split the delimiter at every position, and 7 and 13 move the splits around.
  // The largest size hands over the whole form in one read.
  for (std::size_t piece : {1u, 2u, 7u, 13u, 64u, 4096u, 1u << 20}) {
    SCOPED_TRACE(piece);
    ReadAll r = parse(form(), piece);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.fields.size(), 4u);
    EXPECT_EQ(r.fields[0].name, "copies");
    EXPECT_EQ(r.fields[0].file_name, "<none>");
    EXPECT_EQ(r.fields[0].data, "2");
    EXPECT_EQ(r.fields[1].name, "files");
    EXPECT_EQ(r.fields[1].file_name, "报告 \"1\".pdf");
    EXPECT_EQ(r.fields[1].content_type, "application/pdf");
    EXPECT_EQ(r.fields[1].data, binary);
    // The three percent-encoded bytes are the UTF-8 form of one character, so the name has to be
    // decoded as well as extracted.
    EXPECT_EQ(r.fields[2].file_name, "文.docx");
    EXPECT_EQ(r.fields[2].data, "");
    EXPECT_EQ(r.fields[3].name, "<none>");
    EXPECT_EQ(r.fields[3].data, "no head");
  }
}

TEST(VivoMultipart, LargeFieldsArriveInChunks) {
  // 1 MiB arrives in reads of 64 KiB, about 16 of them. More than 10 chunks shows that data is
  // passed on during reading and not collected into one block first.
  std::string data(1 << 20, 'x');
  std::string body =
      "--BOUNDARY\r\nContent-Disposition: form-data; name=\"files\"; "
      "filename=\"a.pdf\"\r\n\r\n" +
      data + "\r\n--BOUNDARY--";
  ReadAll r = parse(body, 64 * 1024);
  ASSERT_EQ(r.fields.size(), 1u);
  EXPECT_EQ(r.fields[0].data.size(), data.size());
  EXPECT_GT(r.fields[0].chunks, 10u);
}

TEST(VivoMultipart, BrokenBodiesFail) {
  struct Case {
    std::string name;
    std::string body;
    bool fail;
  };
  // A body that simply stops is an error even after a complete-looking value: without the closing
  // delimiter the reader cannot know that the field is whole. The "connection lost" row differs in
  // that the source itself reports the failure.
  std::vector<Case> cases = {
      {"truncated data", "--BOUNDARY\r\nContent-Disposition: form-data; name=\"files\"\r\n\r\nabc",
       false},
      {"no closing boundary",
       "--BOUNDARY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n", false},
      {"truncated head", "--BOUNDARY\r\nContent-Disposition: form-da", false},
      {"no boundary at all", "just some text", false},
      {"connection lost", "--BOUNDARY\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n12",
       true},
      {"garbage after boundary", "--BOUNDARY garbage\r\n\r\n--BOUNDARY--", false},
      {"header without colon", "--BOUNDARY\r\nnonsense\r\n\r\nx\r\n--BOUNDARY--", false},
      {"empty body", "", false},
  };
  for (const auto& c : cases) {
    // The failure must not depend on how the body is split, so each case runs with tiny reads and
    // with one that covers it entirely.
    for (std::size_t piece : {1u, 5u, 4096u}) {
      SCOPED_TRACE(c.name + " / " + std::to_string(piece));
      ReadAll r = parse(c.body, piece, c.fail);
      EXPECT_NE(r.error, "");
    }
  }
}

TEST(VivoMultipart, HugeHeadsAreRefused) {
  // The head never ends. The exact message shows that the reader stopped at its size limit;
  // reading on to the end of the body would have given a truncation error instead.
  std::string body = "--BOUNDARY\r\nX-Long: " + std::string(100 * 1024, 'a');
  ReadAll r = parse(body, 4096);
  EXPECT_EQ(r.error, "multipart part headers too large");
}

TEST(VivoMultipart, TextFieldsStopAtTheirLimit) {
  // Reads the first field with a limit of 4096 bytes, then the second one in full. Returning both
  // shows where the reader stood after the limited read.
  auto text_of = [](std::string value, std::size_t piece) {
    std::string body = "--BOUNDARY\r\nContent-Disposition: form-data; name=\"printer\"\r\n\r\n" +
                       value +
                       "\r\n--BOUNDARY\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n"
                       "after\r\n--BOUNDARY--\r\n";
    auto source = std::make_shared<StringBody>(body, piece);
    MultipartReader reader(*source, "BOUNDARY");
    return run([](MultipartReader& reader) -> asio::awaitable<std::pair<LimitedText, std::string>> {
      auto f = co_await reader.next_field();
      auto text = co_await reader.read_text(4096);
      // Called without draining the first field, so the reader itself has to skip whatever lies
      // beyond the limit.
      auto next = co_await reader.next_field();
      auto rest = co_await reader.read_text(4096);
      co_return std::make_pair(*text, (*next)->name.value_or("") + "=" + rest->bytes);
    }(reader));
  };
  // 4096 is not a multiple of 3, so with that size the limit falls inside a read. The largest size
  // delivers both fields at once.
  for (std::size_t piece : {3u, 1000u, 1u << 16}) {
    auto [exact, after1] = text_of(std::string(4096, 'p'), piece);
    EXPECT_FALSE(exact.too_long);
    EXPECT_EQ(exact.bytes.size(), 4096u);
    EXPECT_EQ(after1, "b=after");
    // One byte above the limit sets the flag, and the text is cut to 4096 bytes. Exactly 4096 is
    // still accepted as complete.
    auto [over, after2] = text_of(std::string(4097, 'p'), piece);
    EXPECT_TRUE(over.too_long);
    EXPECT_EQ(over.bytes.size(), 4096u);
    EXPECT_EQ(after2, "b=after");  // the rest of the long field is skipped
  }
}

TEST(VivoMultipart, BoundaryFromContentType) {
  using R = std::optional<std::string>;
  EXPECT_EQ(MultipartReader::boundary_from_content_type("multipart/form-data; boundary=abc"),
            R("abc"));
  // The media type and parameter name ignore case. Inside quotes, the space and the semicolon
  // belong to the boundary and do not end it.
  EXPECT_EQ(MultipartReader::boundary_from_content_type(
                "Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b;c\""),
            R("a b;c"));
  EXPECT_EQ(MultipartReader::boundary_from_content_type("multipart/form-data"), R());
  // An empty boundary is treated like a missing one. Other media types give none, even when they
  // carry a boundary.
  EXPECT_EQ(MultipartReader::boundary_from_content_type("multipart/form-data; boundary="), R());
  EXPECT_EQ(MultipartReader::boundary_from_content_type("multipart/mixed; boundary=abc"), R());
  EXPECT_EQ(MultipartReader::boundary_from_content_type("application/json"), R());
}

}  // namespace
}  // namespace orvane::vivo::testing
