// What an Office package declares it unpacks to, read from its central
// directory, and the limit on it.
#include "queue/office_package.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/hostile/hostile_documents.hpp"
#include "support/child_process.hpp"

namespace orvane::queue {
namespace {

namespace fs = std::filesystem;

using orvane::testing::hostile::zip_declaring;

TEST(OfficePackage, TheDeclaredSizesOfAllEntriesCountAgainstTheLimit) {
  constexpr std::uint64_t MIB = 1 << 20;
  const std::string docx = orvane::testing::hostile::docx("<w:p><w:r><w:t>Hi</w:t></w:r></w:p>");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::uint64_t> declared;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", zip_declaring({512 * MIB - 1000, 1000}), 512 * MIB},
      {"one byte more", zip_declaring({512 * MIB, 1}), 512 * MIB + 1},
      {"three parts of 200 MiB", zip_declaring({200 * MIB, 200 * MIB, 200 * MIB}), 600 * MIB},
      {"a zip64 size", zip_declaring({5ULL << 30}), 5ULL << 30},
      {"sizes that add past 64 bits", zip_declaring({~0ULL - 5, ~0ULL - 5}), ~0ULL},
      {"a flat XML document", "<?xml version=\"1.0\"?><office:document/>", std::nullopt},
      {"a zip cut before its directory", docx.substr(0, docx.size() / 2), std::nullopt},
  };
  orvane::testing::TempDir dir;
  const fs::path path = fs::path(dir.path()) / "document.docx";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(declared_package_content(path), c.declared);
    const bool too_large = c.declared && *c.declared > MAX_OFFICE_PACKAGE_CONTENT;
    auto checked = check_office_package(path);
    EXPECT_EQ(checked.ok(), !too_large);
    if (!checked.ok()) {
      EXPECT_EQ(checked.error().message(), "文档内容过大，无法转换");
    }
  }

  // A real package: its parts' sizes as written.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << docx;
  const auto declared = declared_package_content(path);
  ASSERT_TRUE(declared);
  EXPECT_GT(*declared, 500u);
  EXPECT_LT(*declared, 5000u);
}

}  // namespace
}  // namespace orvane::queue
