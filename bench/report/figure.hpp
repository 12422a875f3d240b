// The figures a benchmark reports to scripts/bench: one line per figure on standard output,
//   FIGURE <name> <value> <goal> <target> [<unit>]
// where <goal> is "<=" or ">=". scripts/bench collects these lines, compares each value with its
// target and prints whether it holds (bench/README.md).
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace orvane::bench {

enum class Goal { at_most, at_least };

inline void print_figure(std::string_view name, double value, Goal goal, double target,
                         std::string_view unit = {}) {
  char numbers[64];
  std::snprintf(numbers, sizeof numbers, " %.4g %s %.4g", value,
                goal == Goal::at_most ? "<=" : ">=", target);
  std::string line = "FIGURE ";
  line.append(name).append(numbers);
  if (!unit.empty()) line.append(" ").append(unit);
  std::puts(line.c_str());
  std::fflush(stdout);
}

}  // namespace orvane::bench
