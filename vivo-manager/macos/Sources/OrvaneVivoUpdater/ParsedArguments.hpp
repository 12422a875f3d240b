// The options of one command line: option word (with its "--") to value word.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OrvaneVivoUpdater/UpdaterError.hpp"

namespace orvane::vivo_updater {

class ParsedArguments {
 public:
  // Reads `words` in pairs: an option word beginning with "--" and its value word. A repeated
  // option keeps its last value.
  static Outcome<ParsedArguments> parse(const std::vector<std::string>& words);

  // The option's value; absent or empty fails with "缺少更新参数：" + name.
  Outcome<std::string> required(const std::string& name) const;
  // A decimal integer (optional sign, ASCII digits, signed 64-bit); else "更新参数不是数字：" +
  // name.
  Outcome<std::int64_t> requiredInt(const std::string& name) const;

  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace orvane::vivo_updater
