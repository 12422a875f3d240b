// The caps of the open event streams: per credential, and the share of the
// connection room that all of them may take.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "vivo/stream_table.hpp"

namespace orvane::vivo {
namespace {

struct Case {
  std::string what;
  std::size_t share;  // 0: no limit in all
  // Each step opens a stream of the holder it names, or, "-N", closes the
  // stream that step N opened.
  std::vector<std::string> steps;
  // What became of each step's stream: 'l' still open, 'r' ended for a newer
  // one of its holder, 'b' ended for another holder's, 'x' refused; '.' for
  // a close.
  std::string outcome;
};

TEST(StreamTable, CapsPerCredentialAndInAll) {
  const std::vector<Case> cases = {
      {"a credential's fifth and sixth streams end its two oldest",
       0,
       {"A", "A", "B", "A", "A", "A", "A"},
       "rrlllll"},
      {"the share full: the newcomer takes from the credential holding most, until they hold "
       "within one of each other; then its own oldest goes",
       6,
       {"A", "A", "A", "A", "B", "B", "C", "C", "C"},
       "bbllllrll"},
      {"the share full with one stream each: a newcomer without any is refused, one with a "
       "stream replaces it",
       3,
       {"A", "B", "C", "D", "A"},
       "rllxl"},
      {"a closed stream gives its place back", 2, {"A", "B", "-0", "C", "D"}, ".l.lx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::asio::io_context io;
    StreamTable table(c.share);
    std::vector<std::shared_ptr<StreamTable::Entry>> opened(c.steps.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const std::string& step = c.steps[i];
      if (step.starts_with("-")) {
        table.close(opened[std::stoul(step.substr(1))]);
      } else {
        opened[i] = table.open(step, io.get_executor());
      }
      if (c.share != 0) {
        EXPECT_LE(table.open_count(), c.share) << "after step " << i;
      }
      EXPECT_LE(table.held_by(step), STREAMS_PER_CREDENTIAL);
    }
    io.run();  // the endings are delivered on each stream's own executor
    std::string outcome;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i].starts_with("-")) {
        outcome += '.';
      } else if (!opened[i]) {
        outcome += 'x';
      } else if (!opened[i]->ended()) {
        outcome += 'l';
      } else {
        outcome += *opened[i]->ended() == StreamEnd::replaced ? 'r' : 'b';
      }
    }
    // A closed stream counts as '.' whatever became of it before.
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      if (c.steps[i].starts_with("-")) outcome[std::stoul(c.steps[i].substr(1))] = '.';
    }
    EXPECT_EQ(outcome, c.outcome);
  }
}

}  // namespace
}  // namespace orvane::vivo
