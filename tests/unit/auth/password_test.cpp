// Password hashes: the PHC form written here, and verification of stored
// strings of every form a standard Argon2 library writes (the fixtures were
// made with the argon2 command-line program), malformed ones refused.
#include "auth/password.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "auth/phc_string.hpp"

namespace orvane::auth {
namespace {

// The stored fixtures below were computed from exactly these bytes; a change here means making
// them all again.
const char* const PASSWORD = "correct horse battery";

// The same password hashed twice gives different strings because the salts differ, yet both
// verify, since the salt is read back from the stored string.
TEST(Password, HashesAreArgon2idPhcStringsWithAFreshSalt) {
  auto first = hash_admin_password(PASSWORD);
  auto second = hash_admin_password(PASSWORD);
  ASSERT_TRUE(first && second);
  // Base64 without padding carries 6 bits a character: a 16-byte salt is 128 bits, hence 22
  // characters, and a 32-byte hash is 256 bits, hence 43.
  const std::regex shape(
      R"(^\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43}$)");
  EXPECT_TRUE(std::regex_match(*first, shape)) << *first;
  // The fields add up as 9 for the variant, 5 for the version, 16 for the parameters, 23 for the
  // salt and 44 for the hash, each with its leading "$".
  EXPECT_EQ(first->size(), 97u);
  EXPECT_TRUE(first->starts_with(PASSWORD_HASH_PREFIX));
  EXPECT_NE(*first, *second);

  EXPECT_TRUE(verify_admin_password(PASSWORD, *first));
  EXPECT_TRUE(verify_admin_password(PASSWORD, *second));
  // A trailing space or a different capital is a different password; nothing is trimmed or folded
  // before hashing.
  EXPECT_FALSE(verify_admin_password("correct horse battery ", *first));
  EXPECT_FALSE(verify_admin_password("Correct horse battery", *first));
  EXPECT_FALSE(verify_admin_password("", *first));
}

// The hashing function sets no minimum length of its own: an empty password gets a normal hash
// that verifies.
TEST(Password, SpacesAndTheEmptyPasswordAreHashedAsGiven) {
  auto spaced = hash_admin_password("  padded password  ");
  ASSERT_TRUE(spaced);
  EXPECT_TRUE(verify_admin_password("  padded password  ", *spaced));
  EXPECT_FALSE(verify_admin_password("padded password", *spaced));

  auto empty = hash_admin_password("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(verify_admin_password("", *empty));
}

// Verification takes variant, version, costs and output length from the stored string, not from
// the current constants, so hashes made with other settings go on working. The fixtures' hashes
// run from 10 bytes to 64.
TEST(Password, VerifiesEveryStandardForm) {
  // Made by: echo -n "correct horse battery" | argon2 saltysaltsalt <options> -e
  const char* const made_elsewhere[] = {
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA$"
      "ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U",
      "$argon2i$v=19$m=4096,t=3,p=1$c2FsdHlzYWx0c2FsdA$grducdfmVThyNcev5s0FinDjxmY7T+SQRhf3Ppjwi1I",
      "$argon2d$v=19$m=8192,t=1,p=2$c2FsdHlzYWx0c2FsdA$qVzsHDxJCasUHS+y3lz2mVjxIEZ+VKS5tFJ46o5sppY",
      "$argon2id$v=16$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA$bMUOlbb3KTMjlEoureUenUokO+"
      "8ogpjL468PsHVfI9g",
      "$argon2id$v=19$m=65536,t=1,p=4$c2FsdHlzYWx0c2FsdA$rytn5TYHgawI9/T8WMByj/mk/k2Ee/Yu2afVh9c/"
      "4Jg",
      "$argon2id$v=19$m=8,t=2,p=1$c2FsdHlzYWx0c2FsdA$xeV3JZWDPNPW6Q",
      "$argon2id$v=19$m=64,t=2,p=1$c2FsdHlzYWx0c2FsdA$EeBJHw2CHsy1o0UOuRKLSkn2s9rd1y5cCOXNDSgv39H1u"
      "JtnkPffdBAtCSEUACx4fUGk94UnTH5hnNeNPzHQrQ",
      // Without a version field: version 19.
      "$argon2id$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA$ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U",
      // Without parameters: the defaults 19456, 2, 1.
      "$argon2id$v=19$c2FsdHlzYWx0c2FsdA$ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U",
      // Parameters in another order.
      "$argon2id$v=19$p=1,t=2,m=19456$c2FsdHlzYWx0c2FsdA$"
      "ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U",
      // A key id takes no part in the computation.
      "$argon2id$v=19$m=19456,t=2,p=1,keyid=AAEC$c2FsdHlzYWx0c2FsdA$"
      "ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U",
  };
  for (const char* phc : made_elsewhere) {
    EXPECT_TRUE(verify_admin_password(PASSWORD, phc)) << phc;
    // The wrong password differs only in its last letter, so a verifier that accepted whatever it
    // could parse would fail here.
    EXPECT_FALSE(verify_admin_password("correct horse batterY", phc)) << phc;
  }
}

TEST(Password, RefusesMalformedAndUnsupportedStrings) {
  const std::string good =
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA$"
      "ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U";
  // Shared by most rows, so that what differs is the part ahead of it.
  const std::string hash = "$ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U";
  // Most rows spoil one thing. Numbers may not have leading zeros. Memory must be at least 8 KiB
  // per lane, so m=15 with p=2 falls one short of 16. The long key id decodes to 9 bytes, above
  // the limit of 8. The 13-byte salt fills 104 of the 108 bits in its 18 characters, and ending in
  // B instead of A sets one of the 4 spare bits.
  const std::string cases[] = {
      "",
      PASSWORD,  // a password stored in the clear
      "$2b$12$abcdefghijklmnopqrstuuJ1r1QH8IZp8a9gW5e7r0QW1bFQ3Bq6",
      "argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2x$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=18$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=019$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=19456,t=2,p=1,x=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=19456,t=2,t=2,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=019456,t=2,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=19456,t=0,p=1$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=15,t=2,p=2$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=19456,t=2,p=0$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=19456,t=2,p=1,keyid=AAECAwQFBgcI$c2FsdHlzYWx0c2FsdA" + hash,
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0cw" + hash,      // salt of 7 bytes
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdB" + hash,  // stray bits
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA==" + hash,
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA$xeV3JZWDPNPW",  // hash of 9 bytes
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHlzYWx0c2FsdA",
      good + "$extra",
      good + "=",
  };
  for (const auto& phc : cases) {
    EXPECT_FALSE(verify_admin_password(PASSWORD, phc)) << phc;
  }
  // The unspoiled string verifies, so the refusals above come from what each row changed.
  EXPECT_TRUE(verify_admin_password(PASSWORD, good));
}

// A check against the dummy takes as long as a real one only while its parameters equal the
// constants used for new hashes. When one of those constants changes, the dummy string has to be
// made anew.
TEST(Password, TheDummyHashHasTheCostOfARealOne) {
  const auto phc = parse_argon2_phc(DUMMY_PASSWORD_HASH);
  ASSERT_TRUE(phc);
  EXPECT_EQ(phc->variant, Argon2Variant::id);
  EXPECT_EQ(phc->memory_kib, PASSWORD_MEMORY_KIB);
  EXPECT_EQ(phc->passes, PASSWORD_PASSES);
  EXPECT_EQ(phc->lanes, PASSWORD_LANES);
  EXPECT_EQ(phc->hash.size(), 32u);
  EXPECT_FALSE(verify_admin_password(PASSWORD, DUMMY_PASSWORD_HASH));
}

// The values differ from the defaults, so a formatter that wrote defaults or dropped the optional
// fields would not reproduce the input.
TEST(Password, PhcParametersRoundTrip) {
  const auto phc = parse_argon2_phc(
      "$argon2d$v=16$m=64,t=3,p=2,keyid=AAEC,data=ZGF0YQ$c2FsdHlzYWx0c2FsdA$"
      "ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U");
  ASSERT_TRUE(phc);
  // The field is written in decimal: v=16 is 0x10.
  EXPECT_EQ(phc->version, 0x10u);
  // AAEC holds the 6-bit values 0, 0, 4 and 2, which regroup into the bytes 0, 1 and 2.
  EXPECT_EQ(phc->key_id, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_EQ(std::string(phc->associated_data.begin(), phc->associated_data.end()), "data");
  EXPECT_EQ(format_argon2_phc(*phc),
            "$argon2d$v=16$m=64,t=3,p=2,keyid=AAEC,data=ZGF0YQ$c2FsdHlzYWx0c2FsdA$"
            "ZoB2NfFpx97IxmbB7gwEdjf9Jzx7gUWzFiEHHVs7b7U");
}

}  // namespace
}  // namespace orvane::auth
