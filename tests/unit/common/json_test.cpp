#include "common/json.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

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

TEST(JsonStrict, OnlyWhiteSpaceMayFollowTheValue) {
  for (const char* text : {"{} x", "[1]]", "{}{}", "1 2", "\"a\"\"b\"", "{} //", "[] ,"}) {
    auto v = parse_json_strict(text);
    EXPECT_FALSE(v.ok()) << text;
  }
  auto v = parse_json_strict(std::string_view("{}\0", 3));
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().message().find("[json.exception"), std::string::npos);
  EXPECT_NE(v.error().message().find("column"), std::string::npos) << v.error().message();
}

TEST(JsonStrict, MalformedTextFails) {
  for (const char* text :
       {"", " ", "{", "{\"a\":}", "[1,]", "{'a':1}", "nul", "\"\xFF\"", "{\"a\" 1}", "01",
        "\"\\x\"", "\xEF\xBB\xBF{}", "\xEF\xBB\xBF[1]", " \xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(parse_json_strict(text).ok()) << text;
  }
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
    if (c.in.find('\xFF') == std::string::npos) {
      EXPECT_EQ(json_string(c.in), Json(c.in).dump());
    }
    std::string appended = "x:";
    append_json_string(appended, c.in);
    EXPECT_EQ(appended, "x:" + c.out);
  }
}

TEST(JsonWrite, DumpIsCompactWithSortedKeys) {
  Json v = {{"b", 1}, {"a", {{"z", "é/"}, {"y", nullptr}}}, {"c", Json::array({true, 1.5})}};
  EXPECT_EQ(dump_json(v), R"({"a":{"y":null,"z":"é/"},"b":1,"c":[true,1.5]})");
  EXPECT_EQ(dump_json(Json("bad\xFF")), "\"bad\uFFFD\"");
}

}  // namespace
}  // namespace orvane
