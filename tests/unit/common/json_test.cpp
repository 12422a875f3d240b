/*
 * Pins down strict JSON reading and the compact writer that goes with it. Reading refuses repeated
 * member names, text after the value and nesting beyond a limit, and a model can narrow it to
 * declared members while the rest is checked for form and dropped. The depth rule is also tested
 * on its own, in a watch that takes text in pieces and carries its state from one call to the
 * next. Error messages give a position without quoting the input, and writing replaces invalid
 * UTF-8 where reading refuses it.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {
namespace {

// White space may surround the value, and a bare scalar is a complete text just as an object or
// array is.
TEST(JsonStrict, ParsesOrdinaryValues) {
  auto v =
      parse_json_strict(R"( {"a":1,"b":[{"a":2},{"a":3}],"c":{"d":null,"e":"é\n"},"f":-1.5} )");
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ((*v)["b"][1]["a"], 3);
  EXPECT_EQ((*v)["c"]["e"], "é\n");
  for (const char* text : {"[]", "{}", "\"x\"", "0", "true", "null", "\t\r\n[1, 2]\n"}) {
    EXPECT_TRUE(parse_json_strict(text).ok()) << text;
  }
  // The same name in sibling or nested objects is not a repeat.
  EXPECT_TRUE(parse_json_strict(R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}]})").ok());
}

// Names are remembered for each open object, so "outer" is still caught after the object inside it
// has closed. Equal values do not excuse a repeat, and the empty name counts like any other.
TEST(JsonStrict, RepeatedMemberFailsAtAnyDepth) {
  struct Case {
    const char* text;
    const char* name;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "a"},
      {R"({"a":1,"b":2,"a":1})", "a"},
      {R"({"x":{"name":"p","name":"q"}})", "name"},
      {R"([{"ok":1},{"id":1,"id":1}])", "id"},
      {R"({"a":[{"b":{"c":1,"c":null}}]})", "c"},
      {R"({"outer":{"inner":1},"outer":2})", "outer"},
      {R"({"":1,"":2})", ""},
  };
  for (const Case& c : cases) {
    auto v = parse_json_strict(c.text);
    ASSERT_FALSE(v.ok()) << c.text;
    EXPECT_EQ(v.error().message(), std::string("duplicate field `") + c.name + "`") << c.text;
  }
}

TEST(JsonStrict, AModelRefusesItsOwnRepeatedMembersAndSkipsTheOthersUnread) {
  constexpr std::array<std::string_view, 2> MEMBERS = {"id", "names"};
  const JsonModel object{MEMBERS};
  const JsonModel list{MEMBERS, /*list=*/true};
  struct Case {
    const char* text;
    const JsonModel* model;
    const char* refused;  // the repeated name, or null when the text is read
  };
  // In the last row the repeat inside x is passed over because x is not declared, and reading goes
  // on to id, whose value is read whole and refused for its own k.
  const Case cases[] = {
      {R"({"id":1,"id":2})", &object, "id"},
      {R"({"id":1,"x":{"k":1,"k":2},"x":[{"k":1,"k":2}]})", &object, nullptr},
      {R"({"names":{"k":1,"k":2}})", &object, "k"},  // a member's own value is read whole
      {R"([{"id":1,"x":{"k":1,"k":2}},{"id":2,"x":0,"x":1}])", &list, nullptr},
      {R"([{"id":1},{"names":{},"id":2,"id":3}])", &list, "id"},
      {R"([{"id":1,"id":2}])", &object, "id"},  // an array is no object of the model
      {R"({"x":{"k":1,"k":2},"id":{"k":1,"k":2}})", &object, "k"},
  };
  for (const Case& c : cases) {
    auto v = parse_json_strict(c.text, *c.model);
    if (c.refused == nullptr) {
      ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message();
    } else {
      ASSERT_FALSE(v.ok()) << c.text;
      EXPECT_EQ(v.error().message(), std::string("duplicate field `") + c.refused + "`") << c.text;
    }
  }
  // Skipped members are not kept; declared ones are, whole.
  auto v = parse_json_strict(R"({"x":{"k":[1,{"k":2,"k":3}]},"id":7,"names":{"a":[1,{"b":null}]}})",
                             object);
  ASSERT_TRUE(v.ok()) << v.error().message();
  // The array inside "names" comes back complete, undeclared names and all: the model filters only
  // the members of its own object.
  EXPECT_EQ(dump_json(*v), R"({"id":7,"names":{"a":[1,{"b":null}]}})");
  v = parse_json_strict(R"([{"id":1,"x":2},{"y":[],"id":2}])", list);
  ASSERT_TRUE(v.ok()) << v.error().message();
  EXPECT_EQ(dump_json(*v), R"([{"id":1},{"id":2}])");
  // A skipped value must still be well-formed JSON.
  EXPECT_FALSE(parse_json_strict(R"({"x":[1,],"id":1})", object).ok());
  EXPECT_FALSE(parse_json_strict(R"({"x":{"a" 1},"id":1})", object).ok());
}

TEST(JsonStrict, OnlyWhiteSpaceMayFollowTheValue) {
  for (const char* text : {"{} x", "[1]]", "{}{}", "1 2", "\"a\"\"b\"", "{} //", "[] ,"}) {
    auto v = parse_json_strict(text);
    EXPECT_FALSE(v.ok()) << text;
  }
  // The explicit length keeps the NUL as a third character. As a plain C string the text would end
  // after "{}" and be accepted.
  auto v = parse_json_strict(std::string_view("{}\0", 3));
  ASSERT_FALSE(v.ok());
  // The library's exception prefix is taken off, but the position stays in the message.
  EXPECT_EQ(v.error().message().find("[json.exception"), std::string::npos);
  EXPECT_NE(v.error().message().find("column"), std::string::npos) << v.error().message();
}

// A byte order mark is refused even in front of a valid value, and so are an invalid UTF-8 byte
// inside a string and a number with a leading zero.
TEST(JsonStrict, MalformedTextFails) {
  for (const char* text :
       {"", " ", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul", "\"\xFF\"", "{\"a\" 1}", "01",
        "\"\\x\"", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF[1]", " \xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(parse_json_strict(text).ok()) << text;
  }
}

TEST(JsonStrict, NestingStopsAtTheLimitWhereItOpens) {
  const auto nested = [](std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
  };
  // Exactly the limit is still allowed; the cases below go one level further.
  EXPECT_TRUE(parse_json_strict(nested(JSON_DEPTH_LIMIT, "1")).ok());
  constexpr std::array<std::string_view, 1> MEMBERS = {"id"};
  const JsonModel object{MEMBERS};
  struct Case {
    std::string text;
    const JsonModel* model;
    std::string at;  // where the refusal places the level too many
  };
  // Columns count from 1 and point at the bracket that opens level 65. In the fourth row the
  // object is level 1 and takes 7 characters, so the 64th bracket after it stands at 7 + 64 = 71;
  // the brackets inside the name do not count. The row of a million brackets is also refused at
  // column 65, before the rest can add depth.
  const Case cases[] = {
      {nested(JSON_DEPTH_LIMIT + 1), nullptr, "line 1, column 65"},
      {std::string(1 << 20, '['), nullptr, "line 1, column 65"},
      {"[\n  " + nested(JSON_DEPTH_LIMIT), nullptr, "line 2, column 66"},
      {R"({"a[{":)" + std::string(JSON_DEPTH_LIMIT, '['), nullptr, "line 1, column 71"},
      // A member the model passes over counts as deep as one it keeps.
      {R"({"skip":)" + nested(JSON_DEPTH_LIMIT) + "}", &object, "line 1, column 72"},
  };
  for (const Case& c : cases) {
    auto v = c.model ? read_json_strict(c.text, c.model) : read_json_strict(c.text);
    // Only the start is printed, as one of the texts is a megabyte long.
    ASSERT_FALSE(v.ok()) << c.text.substr(0, 80);
    EXPECT_TRUE(v.error().malformed) << v.error().message;
    EXPECT_NE(v.error().message.find(c.at), std::string::npos) << v.error().message;
    EXPECT_NE(v.error().message.find("deeper than 64"), std::string::npos) << v.error().message;
  }
}

// A text arriving in pieces is watched as if whole, wherever it is cut: an
// escaped quote or a bracket inside a string split across two pieces included.
TEST(JsonDepthWatch, FindsTheLevelTooManyWhereverTheTextIsCut) {
  const std::string deep(JSON_DEPTH_LIMIT + 1, '[');
  struct Case {
    std::string text;
    std::optional<std::size_t> at;  // the bracket too many, when there is one
  };
  // Offsets count from 0. The second text has 9 characters before the run, and its object is
  // already level 1, so the run's 64th bracket is one too many: 9 + 63 = 72. In the third, the
  // escaped backslash does not escape the quote after it, so the string ends there. Closing a
  // level makes room for another, and stray closing brackets must not wrap the depth into a huge
  // number.
  const Case cases[] = {
      {deep, JSON_DEPTH_LIMIT},
      // The object and the array each open a level of their own.
      {R"({"a\"[[":)" + deep, 9 + JSON_DEPTH_LIMIT - 1},
      {R"(["\\", )" + deep, 7 + JSON_DEPTH_LIMIT - 1},
      {std::string(JSON_DEPTH_LIMIT, '[') + "]" + "[", std::nullopt},
      {"]]]" + std::string(JSON_DEPTH_LIMIT, '['), std::nullopt},
  };
  for (const Case& c : cases) {
    // Both ends are included, so either piece may be empty. Every cut needs a new watch, because
    // one carries its depth and string state along.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      JsonDepthWatch watch;
      const bool deep_after_first = watch.too_deep_after(std::string_view(c.text).substr(0, cut));
      // The answer must stay true once given: when the cut is at the very end, this piece is empty
      // and the bracket was found in the first.
      const bool deep = watch.too_deep_after(std::string_view(c.text).substr(cut));
      EXPECT_EQ(deep, c.at.has_value()) << c.text << " cut at " << cut;
      if (c.at) {
        EXPECT_EQ(watch.offset(), *c.at) << c.text << " cut at " << cut;
        // The first piece contains the bracket only when the cut lies beyond its offset.
        EXPECT_EQ(deep_after_first, cut > *c.at) << c.text << " cut at " << cut;
      }
    }
  }
}

// The inputs fail in different ways: a raw line break, a missing end quote, bad UTF-8, an unknown
// escape, a number too large for a double and a bare word. The library's own messages quote the
// last text read, which could carry a password into a log.
TEST(JsonStrict, RefusalsNeverQuoteTheText) {
  for (const char* text : {"{\"password\":\"Secret-1\n\"}", "{\"password\":\"Secret-1",
                           "{\"password\":\"Secret-1\xFF\"}", "[\"Secret-1\\q\"]",
                           "[1e99999, \"Secret-1\"]", "[Secret-1]"}) {
    auto v = read_json_strict(text);
    ASSERT_FALSE(v.ok()) << text;
    EXPECT_TRUE(v.error().malformed) << text;
    EXPECT_EQ(v.error().message.find("Secret-1"), std::string::npos) << v.error().message;
    EXPECT_EQ(v.error().message.find("1e99999"), std::string::npos) << v.error().message;
    EXPECT_EQ(v.error().message.find("last read"), std::string::npos) << v.error().message;
  }
  auto repeated = read_json_strict(R"({"a":1,"a":2})");
  ASSERT_FALSE(repeated.ok());
  // A repeated name is refused in text that is otherwise well formed, so callers can tell the two
  // kinds of refusal apart by this flag.
  EXPECT_FALSE(repeated.error().malformed);
}

TEST(JsonWrite, EscapesLikeTheLibraryWithoutAsciiEscaping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"打印 é 😀", "\"打印 é 😀\""},
      {"bad\xFFtext", "\"bad\uFFFDtext\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string(c.in), c.out);
    // The library's dump throws on invalid UTF-8 by default, so the row with the bad byte has no
    // library result to compare with.
    if (c.in.find('\xFF') == std::string::npos) {
      EXPECT_EQ(json_string(c.in), Json(c.in).dump());
    }
    // Appending must leave what the string already holds.
    std::string appended = "x:";
    append_json_string(appended, c.in);
    EXPECT_EQ(appended, "x:" + c.out);
  }
}

// Members come out in name order, not in the order given, so equal values produce equal text.
TEST(JsonWrite, DumpIsCompactWithSortedKeys) {
  Json v = {{"b", 1}, {"a", {{"z", "é/"}, {"y", nullptr}}}, {"c", Json::array({true, 1.5})}};
  EXPECT_EQ(dump_json(v), R"({"a":{"y":null,"z":"é/"},"b":1,"c":[true,1.5]})");
  EXPECT_EQ(dump_json(Json("bad\xFF")), "\"bad\uFFFD\"");
}

}  // namespace
}  // namespace orvane
