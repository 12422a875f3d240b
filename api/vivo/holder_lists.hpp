// What the tables of event streams and of transfers keep of their entries:
// each credential's (its holder's) in the order they were admitted, and how
// many there are in all. Not locked: the table that owns it locks it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace orvane::vivo {

template <class Entry>
class HolderLists {
 public:
  using List = std::deque<std::shared_ptr<Entry>>;

  std::size_t count() const { return count_; }

  // How many `holder` holds.
  std::size_t held_by(std::string_view holder) const {
    auto found = lists_.find(std::string(holder));
    return found == lists_.end() ? 0 : found->second.size();
  }

  void add(const std::string& holder, std::shared_ptr<Entry> entry) {
    lists_[holder].push_back(std::move(entry));
    ++count_;
  }

  // Takes `entry` of `holder` out; false when it was not there.
  bool remove(const std::string& holder, const std::shared_ptr<Entry>& entry) {
    auto found = lists_.find(holder);
    if (found == lists_.end()) return false;
    auto& list = found->second;
    auto at = std::find(list.begin(), list.end(), entry);
    if (at == list.end()) return false;
    list.erase(at);
    if (list.empty()) lists_.erase(found);
    --count_;
    return true;
  }

  // The oldest entry of `holder`; null when it holds none.
  std::shared_ptr<Entry> oldest(std::string_view holder) const {
    auto found = lists_.find(std::string(holder));
    return found == lists_.end() ? nullptr : found->second.front();
  }

  // The entries of the holder with the most (among equals, the one whose
  // oldest entry comes first by `before`); null when there is none.
  template <class Before>
  const List* largest(Before before) const {
    auto most = lists_.end();
    for (auto it = lists_.begin(); it != lists_.end(); ++it) {
      if (most == lists_.end() || it->second.size() > most->second.size() ||
          (it->second.size() == most->second.size() &&
           before(*it->second.front(), *most->second.front()))) {
        most = it;
      }
    }
    return most == lists_.end() ? nullptr : &most->second;
  }

 private:
  std::unordered_map<std::string, List> lists_;  // only holders with entries
  std::size_t count_ = 0;
};

}  // namespace orvane::vivo
