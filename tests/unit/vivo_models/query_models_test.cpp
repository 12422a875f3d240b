/*
 * Checks how raw query strings become typed queries. decode_query_groups shows the form decoding
 * and the gathering of repeated keys; the three decoders for jobs, pairing links and browser
 * pairing show which keys are read, which may be empty and what message a bad value gives. Unknown
 * keys are ignored, while a known key given twice is refused.
 */
#include <gtest/gtest.h>

#include "vivo/models/query_models.hpp"

namespace orvane::vivo {
namespace {

TEST(QueryDecoding, FormDecodingAndGrouping) {
  // A plus is a space and %2B a real plus, so "x+y%2B%41" becomes "x y+A". Groups stand in the
  // order their keys first appear, which puts the later a=2 into group 0. The empty part between
  // the two ampersands makes no group, but "c" without a value and "=v" without a key do.
  const auto groups = decode_query_groups("a=1&&b=x+y%2B%41&a=2&c&%zz=%E4%B8%AD%ff&=v");
  ASSERT_EQ(groups.size(), 5u);
  EXPECT_EQ(groups[0].key, "a");
  EXPECT_EQ(groups[0].values, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(groups[1].values, (std::vector<std::string>{"x y+A"}));
  EXPECT_EQ(groups[2].key, "c");
  EXPECT_EQ(groups[2].values, (std::vector<std::string>{""}));
  EXPECT_EQ(groups[3].key, "%zz");
  // The byte %ff is not valid UTF-8 and becomes U+FFFD, the bytes EF BF BD, while the malformed
  // escape %zz stays as written.
  EXPECT_EQ(groups[3].values, (std::vector<std::string>{"中\xEF\xBF\xBD"}));
  EXPECT_EQ(groups[4].key, "");
  EXPECT_TRUE(decode_query_groups("").empty());
}

TEST(QueryDecoding, ListJobs) {
  // The limit decodes to "+7", which is read as 7. Key names are case-sensitive, so "Status" is
  // ignored like "foo" and its bad value does no harm.
  auto q = decode_list_jobs_query("status=queued&cursor=abc&limit=%2B7&foo=1&Status=x");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->status, model::JobStatus::queued);
  EXPECT_EQ(q->cursor, "abc");
  EXPECT_EQ(q->limit, 7);

  // Empty values count as absent for these three keys, so an empty limit is not a number error.
  q = decode_list_jobs_query("status=&cursor=&limit=");
  ASSERT_TRUE(q.ok());
  EXPECT_FALSE(q->status || q->cursor || q->limit);

  q = decode_list_jobs_query("limit=0255");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->limit, 255);

  // An unescaped plus decodes to a space, hence the digit error for "+7". Digits are read from the
  // left: for "999x" the 99 still fits, 990 passes 255, and the overflow is reported before the x
  // is reached. Repeats are refused even when both values are empty.
  const std::pair<std::string, std::string> refused[] = {
      {"limit=abc", "limit: invalid digit found in string"},
      {"limit=+7", "limit: invalid digit found in string"},
      {"limit=-1", "limit: invalid digit found in string"},
      {"limit=%2B", "limit: invalid digit found in string"},
      {"limit=300", "limit: number too large to fit in target type"},
      {"limit=256", "limit: number too large to fit in target type"},
      {"limit=999x", "limit: number too large to fit in target type"},
      {"limit=10&limit=20", "limit: unsupported value"},
      {"cursor=a&cursor=b", "cursor: unsupported value"},
      {"limit=&limit=", "limit: unsupported value"},
      {"status=Ready",
       "status: unknown variant `Ready`, expected one of `ready`, `queued`, `converting`, "
       "`printing`, `submitted`, `completed`, `failed`, `cancelled`"},
      {"status=done",
       "status: unknown variant `done`, expected one of `ready`, `queued`, `converting`, "
       "`printing`, `submitted`, `completed`, `failed`, `cancelled`"},
      {"cursor=a&cursor=b&limit=x", "cursor: unsupported value"},
  };
  for (const auto& [query, reason] : refused) {
    auto result = decode_list_jobs_query(query);
    ASSERT_FALSE(result.ok()) << query;
    EXPECT_EQ(result.error().message(), reason) << query;
  }
}

TEST(QueryDecoding, PairingLinkKeepsAnEmptyServerUrl) {
  // Unlike the job list's keys, an empty value here is kept as "" and stays distinct from a
  // missing key. Giving the key twice is refused even with equal values.
  auto q = decode_pairing_link_query("serverUrl=");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->server_url, "");
  q = decode_pairing_link_query("serverUrl=http%3A%2F%2F192.168.1.20%3A6176&x=1");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->server_url, "http://192.168.1.20:6176");
  q = decode_pairing_link_query("");
  ASSERT_TRUE(q.ok());
  EXPECT_FALSE(q->server_url.has_value());
  auto twice = decode_pairing_link_query("serverUrl=a&serverUrl=a");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message(), "serverUrl: unsupported value");
}

TEST(QueryDecoding, PairBrowser) {
  auto q = decode_pair_browser_query("token=abc-_1&next=%2Fapi%2Fjobs%2Fx%2Ffile");
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->token, "abc-_1");
  EXPECT_EQ(q->next, "/api/jobs/x/file");
  // An empty next is dropped, and the order of the keys does not matter.
  q = decode_pair_browser_query("next=&token=t");
  ASSERT_TRUE(q.ok());
  EXPECT_FALSE(q->next.has_value());

  // The token is required, and an empty one is reported just like a missing one.
  EXPECT_EQ(decode_pair_browser_query("next=/x").error().message(), "missing field `token`");
  EXPECT_EQ(decode_pair_browser_query("token=").error().message(), "missing field `token`");
  EXPECT_EQ(decode_pair_browser_query("token=a&token=b").error().message(),
            "token: unsupported value");
}

}  // namespace
}  // namespace orvane::vivo
