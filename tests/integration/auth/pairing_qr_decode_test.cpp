// The pairing picture read back by a real QR reader (zbarimg): exactly the
// link, for the shortest link there is and for the longest one that still
// fits a level-H code.
#include <fstream>

#include <gtest/gtest.h>

#include "auth/pairing_link.hpp"
#include "auth/qr_code.hpp"
#include "auth/random_token.hpp"
#include "support/child_process.hpp"

namespace orvane::auth {
namespace {

using testing::ChildOptions;
using testing::run_child;
using testing::TempDir;

std::string decode_with_zbar(const std::string& png) {
  TempDir dir;
  const std::string file = dir.path() + "/pairing.png";
  std::ofstream(file, std::ios::binary) << png;
  ChildOptions options;
  options.args = {"--raw", "-q", file};
  auto result = run_child("/usr/bin/zbarimg", options);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string out = result.out;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The segments an encoder picks depend on the code's letters: keep one code.
const std::string CODE = random_token(INVITATION_CODE_BYTES);

std::string link_for_host_of(std::size_t letters) {
  auto server = normalize_server_url("http://" + std::string(letters, 'a') + ".example:65535");
  EXPECT_TRUE(server);
  return pairing_link(*server, CODE);
}

TEST(PairingQrDecode, ShortestLink) {
  auto server = normalize_server_url("http://a");
  ASSERT_TRUE(server);
  const std::string link = pairing_link(*server, CODE);
  auto png = render_pairing_qr(link);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(decode_with_zbar(*png), link);
}

TEST(PairingQrDecode, LongestLinkAtVersionForty) {
  // The longest host whose link still encodes; one letter more does not.
  std::size_t fits = 1;
  std::size_t fails = 4000;
  while (fails - fits > 1) {
    const std::size_t mid = (fits + fails) / 2;
    (encode_qr(link_for_host_of(mid)) ? fits : fails) = mid;
  }
  const std::string link = link_for_host_of(fits);
  auto matrix = encode_qr(link);
  ASSERT_TRUE(matrix);
  EXPECT_EQ(matrix->size, 177u);  // version 40
  EXPECT_FALSE(render_pairing_qr(link_for_host_of(fits + 1)));

  auto png = render_pairing_qr(link);
  ASSERT_TRUE(png) << png.error().message();
  EXPECT_EQ(decode_with_zbar(*png), link);
}

}  // namespace
}  // namespace orvane::auth
