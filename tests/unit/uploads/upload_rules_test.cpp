// The upload form's rules: preview names, option words and the option order.
#include "uploads/upload_rules.hpp"

#include <gtest/gtest.h>

namespace orvane::uploads {
namespace {

// The number may have one plus sign and leading zeros, so "007.pdf" is 7, and it must lie between
// 0 and 19. The ending is matched in lower case, and a number too long for an integer is refused
// like other bad names.
TEST(UploadRules, PreviewIndexes) {
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"0.pdf", 0},
      {"+3.pdf", 3},
      {"19.pdf", 19},
      {"007.pdf", 7},
      {"0.PDF", std::nullopt},
      {".pdf", std::nullopt},
      {"-1.pdf", std::nullopt},
      {"20.pdf", std::nullopt},
      {"a.pdf", std::nullopt},
      {"+.pdf", std::nullopt},
      {"++1.pdf", std::nullopt},
      {"1 .pdf", std::nullopt},
      {"1.pdf.pdf", std::nullopt},
      {"99999999999999999999999.pdf", std::nullopt},
  };
  for (const auto& [name, index] : cases) EXPECT_EQ(parse_preview_index(name), index) << name;
}

TEST(UploadRules, BooleanWordsAndCopies) {
  // An absent option takes the fallback given as second argument. The lists below pass the
  // opposite of the expected value as fallback, so a word that was ignored would show.
  EXPECT_EQ(parse_bool_option(std::nullopt, true).value(), true);
  for (std::string yes : {"1", "on", "true"}) EXPECT_TRUE(parse_bool_option(yes, false).value());
  for (std::string no : {"0", "off", "false"}) EXPECT_FALSE(parse_bool_option(no, true).value());
  // An empty text is an error, not an absent option, so the fallback is not used for it.
  for (std::string bad : {"TRUE", " true", "yes", ""}) {
    auto parsed = parse_bool_option(bad, true);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "布尔打印参数无效");
  }
  // This step checks that the text is a number up to 255. The narrower range of 1 to 20 is applied
  // in resolve_upload_options, with a message of its own.
  EXPECT_EQ(parse_copies("+5"), 5);
  EXPECT_EQ(parse_copies("255"), 255);
  for (std::string bad : {"", "+", "2x", "256", "300", "-1", " 1"}) {
    EXPECT_EQ(parse_copies(bad), std::nullopt) << bad;
  }
}

TEST(UploadRules, MimeTypes) {
  // A declared type is kept with its parameters and put in lower case. One without a slash counts
  // as not declared, and the file extension decides, with application/octet-stream for an
  // extension such as "et".
  EXPECT_EQ(upload_mime_type("Application/PDF; x=1", "pdf"), "application/pdf; x=1");
  EXPECT_EQ(upload_mime_type("nonsense", "docx"),
            "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  EXPECT_EQ(upload_mime_type(std::nullopt, "jpg"), "image/jpeg");
  EXPECT_EQ(upload_mime_type(std::nullopt, "et"), "application/octet-stream");
}

TEST(UploadRules, OptionsComeFromTheFormOrTheSettingsAndAreCheckedInOrder) {
  // The values differ from those in the form below, field by field, so an option taken from the
  // wrong source fails the comparison.
  database::Settings settings;
  settings.printer = "Office";
  settings.media = "A4";
  settings.sides = "one-sided";
  settings.fit_to_page = false;
  settings.color = true;
  settings.copies = 2;

  // With an empty form each option comes from the settings.
  auto defaults = resolve_upload_options({}, settings);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(*defaults, (UploadOptions{"Office", "A4", "one-sided", false, true, 2}));

  auto given = resolve_upload_options({{"printer", "Test_Printer"},
                                       {"media", "Letter"},
                                       {"sides", "two-sided-long-edge"},
                                       {"fitToPage", "on"},
                                       {"color", "0"},
                                       {"copies", "+5"},
                                       {"other", "ignored"}},
                                      settings);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given,
            (UploadOptions{"Test_Printer", "Letter", "two-sided-long-edge", true, false, 5}));

  // Rows with two faults fix the order of the checks: the boolean words, then whether copies is a
  // number, its range, the sides, the printer and last the media. The second row, for example, has
  // bad copies and bad sides and must report the copies. An empty text counts as given and is
  // refused, it does not fall back to the settings.
  const std::pair<std::map<std::string, std::string>, std::string> refused[] = {
      {{{"fitToPage", "yes"}, {"copies", "x"}}, "布尔打印参数无效"},
      {{{"copies", "x"}, {"sides", "bad"}}, "打印份数无效"},
      {{{"copies", ""}}, "打印份数无效"},
      {{{"copies", "0"}, {"sides", "bad"}}, "打印份数必须在 1 到 20 之间"},
      {{{"copies", "21"}}, "打印份数必须在 1 到 20 之间"},
      {{{"sides", "two-sided-long-vivo"}, {"printer", ""}}, "双面设置无效"},
      {{{"printer", ""}, {"media", ""}}, "打印机名称无效"},
      {{{"printer", "a/b"}}, "打印机名称无效"},
      {{{"printer", std::string(128, 'p')}}, "打印机名称无效"},
      {{{"media", ""}}, "纸张规格无效"},
      {{{"media", std::string(65, 'm')}}, "纸张规格无效"},
      {{{"media", "A4 "}}, "纸张规格无效"},
  };
  for (const auto& [texts, message] : refused) {
    auto resolved = resolve_upload_options(texts, settings);
    ASSERT_FALSE(resolved) << message;
    EXPECT_EQ(resolved.error().message(), message);
  }
}

}  // namespace
}  // namespace orvane::uploads
