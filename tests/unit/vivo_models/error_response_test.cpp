// The common error body of the HTTP layer.
#include "vivo/models/error_response.hpp"

#include <gtest/gtest.h>

namespace orvane::vivo {
namespace {

TEST(ErrorResponseModel, AbsentMembersLeftOut) {
  std::string out;
  serialize_error_response(make_error_response("服务器错误"), out);
  EXPECT_EQ(out, R"({"error":"服务器错误"})");

  out.clear();
  serialize_error_response({"bad \"x\"", "E1", Json{{"b", 2}, {"a", "x"}}}, out);
  EXPECT_EQ(out, R"({"error":"bad \"x\"","code":"E1","details":{"a":"x","b":2}})");
}

}  // namespace
}  // namespace orvane::vivo
