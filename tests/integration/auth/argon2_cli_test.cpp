// Our password hashes and those of the argon2 command-line program are
// interchangeable: each verifies the other's PHC strings.
#include <fstream>

#include <gtest/gtest.h>

#include "auth/password.hpp"
#include "auth/phc_string.hpp"
#include "support/child_process.hpp"

namespace orvane::auth {
namespace {

using testing::ChildOptions;
using testing::run_child;
using testing::TempDir;

const std::string ARGON2 = "/usr/bin/argon2";

// Runs the argon2 program with the password on its standard input and gives
// the PHC string it prints with -e.
std::string argon2_cli(const std::string& password, const std::string& salt,
                       std::vector<std::string> options) {
  TempDir dir;
  const std::string input = dir.path() + "/password";
  std::ofstream(input, std::ios::binary) << password;
  ChildOptions child;
  child.args = {"-c", "exec \"$0\" \"$@\" < \"$ARGON2_INPUT\"", ARGON2, salt};
  child.args.insert(child.args.end(), options.begin(), options.end());
  child.args.push_back("-e");
  child.env["ARGON2_INPUT"] = input;
  auto result = run_child("/bin/sh", child);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  std::string out = result.out;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

const std::vector<std::string> OUR_PARAMETERS = {"-id", "-t", "2",  "-k", "19456",
                                                 "-p",  "1",  "-l", "32"};

TEST(Argon2Cli, ItReproducesOurHashesExactly) {
  for (const std::string password : {"correct horse battery", "  pässwörd 密码 with spaces  "}) {
    // The program takes its salt as an argument, which cannot hold a NUL
    // byte: draw hashes until the salt has none (one in sixteen has one).
    std::string phc;
    std::vector<std::uint8_t> salt;
    for (int attempt = 0; attempt < 50; ++attempt) {
      auto made = hash_admin_password(password);
      ASSERT_TRUE(made);
      salt = parse_argon2_phc(*made)->salt;
      if (std::find(salt.begin(), salt.end(), 0) == salt.end()) {
        phc = *made;
        break;
      }
    }
    ASSERT_FALSE(phc.empty());
    EXPECT_EQ(argon2_cli(password, std::string(salt.begin(), salt.end()), OUR_PARAMETERS), phc);
  }
}

TEST(Argon2Cli, ItsHashesVerifyHere) {
  const std::string password = "another 密码 to check";
  struct Variant {
    std::vector<std::string> options;
  };
  const Variant variants[] = {
      {OUR_PARAMETERS},
      {{"-i", "-t", "3", "-k", "4096", "-p", "1"}},
      {{"-d", "-t", "1", "-k", "8192", "-p", "2"}},
      {{"-id", "-t", "2", "-k", "19456", "-p", "1", "-v", "10"}},
      {{"-id", "-t", "1", "-k", "32768", "-p", "4", "-l", "16"}},
  };
  for (const auto& v : variants) {
    const std::string phc = argon2_cli(password, "a salt of the program", v.options);
    ASSERT_TRUE(phc.starts_with("$argon2")) << phc;
    EXPECT_TRUE(verify_admin_password(password, phc)) << phc;
    EXPECT_FALSE(verify_admin_password(password + " ", phc)) << phc;
  }
}

}  // namespace
}  // namespace orvane::auth
