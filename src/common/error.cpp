#include "common/error.hpp"

namespace orvane {

// Out of line: inlined into its callers, the insertion at the chain's front
// trips GCC 12's -Warray-bounds on a moved string that it cannot see through.
Error Error::context(std::string message) && {
  chain_.insert(chain_.begin(), std::move(message));
  return std::move(*this);
}

std::string Error::report() const {
  std::string out = chain_.front();
  if (chain_.size() == 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = chain_.size() > 2;
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    out += "\n    ";
    if (numbered) out += std::to_string(i - 1) + ": ";
    out += chain_[i];
  }
  return out;
}

}  // namespace orvane
