// The caps of the transfers under way: per credential, and the share of the
// connection room that all of them may take, the slowest of the largest
// holder ended first.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "vivo/transfer_table.hpp"

namespace orvane::vivo {
namespace {

using namespace std::chrono_literals;

struct Step {
  std::string holder;     // opens a transfer of this holder; "-N" closes step N's
  std::size_t bytes = 0;  // what the transfer has moved by the end of the steps so far
};

struct Case {
  std::string what;
  std::size_t share;  // 0: no limit in all
  std::vector<Step> steps;
  // What became of each step's transfer: 'l' going on, 'e' ended for room,
  // 'c' refused for its credential's cap, 's' refused with the share full;
  // '.' for a close.
  std::string outcome;
};

TEST(TransferTable, CapsPerCredentialAndInAll) {
  const std::vector<Case> cases = {
      {"a credential's fifth transfer is refused; the others' go on",
       0,
       {{"A"}, {"A"}, {"B"}, {"A"}, {"A"}, {"A"}, {"B"}},
       "lllllcl"},
      {"the share full: the newcomer ends the slowest transfer of the credential holding most",
       4,
       {{"A", 5000}, {"A", 10}, {"A", 9000}, {"A", 700}, {"B"}, {"B"}},
       "lelell"},
      {"the share full and the holdings even: the newcomer is refused",
       3,
       {{"A"}, {"B"}, {"C"}, {"D"}, {"A"}},
       "lllss"},
      {"a closed transfer gives its place back", 2, {{"A"}, {"B"}, {"-0"}, {"C"}, {"D"}}, ".l.ls"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = TransferTable::Clock::now();
    TransferTable table(c.share);
    std::vector<std::shared_ptr<TransferTable::Entry>> opened(c.steps.size());
    std::string outcome(c.steps.size(), 'l');
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      if (step.holder.starts_with("-")) {
        const std::size_t closed = std::stoul(step.holder.substr(1));
        table.close(opened[closed]);
        outcome[i] = outcome[closed] = '.';
        continue;
      }
      // Each transfer begins a second after the one before, and has moved
      // its bytes when the next comes.
      auto result = table.open(
          step.holder, [&outcome, i] { outcome[i] = 'e'; },
          start + std::chrono::seconds(static_cast<long>(i)));
      if (auto* refused = std::get_if<TransferRefusal>(&result)) {
        outcome[i] = *refused == TransferRefusal::credential_full ? 'c' : 's';
      } else {
        opened[i] = std::get<0>(result);
        opened[i]->moved(step.bytes);
      }
      if (c.share != 0) {
        EXPECT_LE(table.open_count(), c.share) << "after step " << i;
      }
      EXPECT_LE(table.held_by(step.holder), TRANSFERS_PER_CREDENTIAL);
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace orvane::vivo
