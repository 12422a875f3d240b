#include "common/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr const char* CANONICAL = "0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f";

TEST(Uuid, ParsesEveryAcceptedForm) {
  const char* forms[] = {
      "0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f",
      "0F1E2D3C-4B5A-4697-A8B9-CADBECFD0E1F",
      "0f1e2d3c4b5a4697a8b9cadbecfd0e1f",
      "0F1E2D3C4b5a4697A8B9cadbecfd0e1f",
      "{0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f}",
      "{0F1E2D3C-4B5A-4697-A8B9-CADBECFD0E1F}",
      "urn:uuid:0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f",
      "urn:uuid:0F1E2D3C-4B5A-4697-A8B9-CADBECFD0E1F",
  };
  for (const char* text : forms) {
    auto id = parse_uuid(text);
    ASSERT_TRUE(id.has_value()) << text;
    EXPECT_EQ(id->to_string(), CANONICAL) << text;
  }
}

TEST(Uuid, RejectsOtherText) {
  const char* bad[] = {
      "",
      "0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1",    // one digit short
      "0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f0",  // one digit too many
      "0f1e2d3c4b5a-4697-a8b9-cadbecfd0e1f-",   // hyphens in the wrong places
      "0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1g",   // not hex
      "0f1e2d3c-4b5a-4697-a8b9+cadbecfd0e1f",
      "{0f1e2d3c4b5a4697a8b9cadbecfd0e1f}",  // braces need hyphens
      "{0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f",
      "(0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f)",
      "urn:uuid:0f1e2d3c4b5a4697a8b9cadbecfd0e1f",
      "uri:uuid:0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f",
      " 0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f",
      "0f1e2d3c-4b5a-4697-a8b9-cadbecfd0e1f ",
      "0x0f1e2d3c4b5a4697a8b9cadbecfd0e1",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_uuid(text).has_value()) << text;
}

TEST(Uuid, NewIdsAreVersion4AndDistinct) {
  std::set<Uuid> seen;
  for (int i = 0; i < 200; ++i) {
    const Uuid id = new_uuid_v4();
    const std::string text = id.to_string();
    ASSERT_EQ(text.size(), 36u);
    EXPECT_EQ(text[14], '4') << text;
    EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
    EXPECT_EQ(parse_uuid(text), id);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace orvane
