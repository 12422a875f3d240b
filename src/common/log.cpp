/*
 * Turns an event into one line of text and sends it to standard output, or to a vector that a test
 * has installed. An event first passes the filter, then is formatted here in full; spdlog serves
 * as the output sink and adds nothing to the line. The functions share one State, built on first
 * use. Its filter is immutable and replaced as a whole by an atomic store, so readers take no
 * lock, while the mutex guards the capture vector.
 */
#include "common/log.hpp"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "common/text.hpp"
#include "common/time.hpp"

namespace orvane::log {
namespace {

// Equals the index of "off" in parse_level and is one more than Level::error.
constexpr int OFF = 5;  // above every level
constexpr std::string_view DEFAULT_DIRECTIVES = "orvane_vivo_server=info";

struct Directive {
  std::string target;
  int level;
};

// Directives with a target, plus the level of a bare directive ("info") if any.
struct Filter {
  std::vector<Directive> directives;
  std::optional<int> fallback;
};

// Returns the index in NAMES, which doubles as the numeric Level, so the order must follow the
// enum: "WARN" gives 3. Letter case is ignored but the whole word must match, so "warning" gives
// nothing.
std::optional<int> parse_level(std::string_view text) {
  static constexpr std::string_view NAMES[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i < 6; ++i) {
    const std::string_view name = NAMES[i];
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t j = 0; j < name.size() && same; ++j) {
      char ch = text[j];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      same = ch == name[j];
    }
    if (same) return i;
  }
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  for (char ch : t) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                    (ch >= '0' && ch <= '9') || ch == '_' || ch == ':' || ch == '-' || ch == '.';
    if (!ok) return false;
  }
  return true;
}

// "target=level", "level" or "target" (every level of that target), comma-separated;
// empty pieces are skipped. Any other piece makes the whole text invalid.
std::optional<Filter> parse_filter(std::string_view text) {
  // For example, "info, a::b=debug" gives fallback 2 and one directive, a::b at level 1. A later
  // bare level replaces an earlier one.
  Filter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim_blanks(text.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t eq = piece.find('=');
      if (eq == std::string_view::npos) {
        // Levels are tried before targets, so a target that is spelled like a level needs the
        // "target=level" form.
        if (auto level = parse_level(piece)) {
          filter.fallback = *level;
        } else if (valid_target(piece)) {
          filter.directives.push_back({std::string(piece), 0});
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = trim_blanks(piece.substr(0, eq));
        // The split is at the first "=", so "a=b=info" looks up the level "b=info" and fails, as
        // does "a=" with its empty level.
        const auto level = parse_level(trim_blanks(piece.substr(eq + 1)));
        if (!level || !valid_target(target)) return std::nullopt;
        filter.directives.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // A filter without any directive lets errors through, as the facility does.
  if (filter.directives.empty() && !filter.fallback)
    filter.fallback = static_cast<int>(Level::error);
  return filter;
}

// The text after the prefix must be empty or start with "::", so "a" matches "a::b" but not "ab".
bool matches(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

bool filter_enables(const Filter& filter, Level level, std::string_view target) {
  const Directive* best = nullptr;
  for (const Directive& d : filter.directives) {
    // With ">=" the later of two directives for the same target wins: "a=info,a=debug" lets debug
    // through.
    if (matches(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) {
      best = &d;
    }
  }
  // A matching directive replaces the bare level even when it is stricter: "debug,a=off" silences
  // a.
  const int threshold = best != nullptr ? best->level : filter.fallback.value_or(OFF);
  return threshold < OFF && static_cast<int>(level) >= threshold;
}

struct State {
  // A reader's shared_ptr keeps its filter alive while another thread stores a new one.
  std::atomic<std::shared_ptr<const Filter>> filter;
  std::atomic<bool> color{true};
  std::shared_ptr<spdlog::logger> logger;
  std::mutex capture_mutex;
  // Not owned: the vector must outlive its installation, which ends with the next set_capture.
  std::vector<std::string>* capture = nullptr;
};

void read_environment(State& s) {
  std::optional<Filter> filter;
  if (const char* env = std::getenv("SPDLOG_LEVEL")) filter = parse_filter(env);
  // Covers both an unset variable and one that does not parse. DEFAULT_DIRECTIVES itself must
  // parse, because the result is dereferenced below without a check.
  if (!filter) filter = parse_filter(DEFAULT_DIRECTIVES);
  s.filter.store(std::make_shared<const Filter>(std::move(*filter)));
  const char* no_color = std::getenv("NO_COLOR");
  s.color.store(no_color == nullptr || *no_color == '\0');
}

State& state() {
  static State* s = [] {
    auto* st = new State;  // lives until exit: events may be written from static destructors
    st->logger = std::make_shared<spdlog::logger>(
        "orvane", std::make_shared<spdlog::sinks::stdout_sink_mt>());
    // Prints the bare message, since format_line has already written time and level.
    st->logger->set_pattern("%v");
    // Lets everything through, which leaves filter_enables as the one place that decides.
    st->logger->set_level(spdlog::level::trace);
    st->logger->flush_on(spdlog::level::trace);
    read_environment(*st);
    return st;
  }();
  return *s;
}

// Indexed by the numeric Level, like the colours below; the padding to five characters keeps the
// columns aligned.
constexpr std::string_view LEVEL_NAMES[] = {"TRACE", "DEBUG", " INFO", " WARN", "ERROR"};
constexpr std::string_view LEVEL_COLORS[] = {"\x1b[35m", "\x1b[34m", "\x1b[32m", "\x1b[33m",
                                             "\x1b[31m"};
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view DIM = "\x1b[2m";
constexpr std::string_view BOLD = "\x1b[1m";
constexpr std::string_view ITALIC = "\x1b[3m";

std::string timestamp_text() {
  const Timestamp now = now_utc();
  // With zero nanoseconds format_api_time writes no fraction, whose length would vary. Six digits
  // are added instead: 1,234,567 ns becomes ".001234Z".
  std::string text = format_api_time(Timestamp{now.seconds, 0});
  text.pop_back();  // the "Z"
  return fmt::format("{}.{:06}Z", text, now.nanoseconds / 1'000);
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, std::string_view span, bool color) {
  const auto paint = [&](std::string& out, std::string_view style, std::string_view text) {
    if (color) {
      out += style;
      out += text;
      out += RESET;
    } else {
      out += text;
    }
  };
  const auto index = static_cast<std::size_t>(level);
  std::string out;
  out.reserve(64 + target.size() + message.size());
  paint(out, DIM, timestamp_text());
  out += ' ';
  paint(out, LEVEL_COLORS[index], LEVEL_NAMES[index]);
  out += ' ';
  if (!span.empty()) {
    paint(out, BOLD, span);
    paint(out, DIM, ":");
    out += ' ';
  }
  paint(out, DIM, fmt::format("{}:", target));
  out += ' ';
  out += message;
  // With an empty message the line already ends in the space after the target, so the first field
  // needs no separator.
  bool first = message.empty();
  for (const Field& f : fields) {
    if (!first) out += ' ';
    first = false;
    paint(out, ITALIC, f.name);
    paint(out, DIM, "=");
    out += f.value;
  }
  return out;
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  return spdlog::level::info;
}

}  // namespace

// Also discards a filter installed by set_filter, since the environment is read again.
void install_logging() { read_environment(state()); }

// Text that does not parse leaves the current filter in force.
bool set_filter(std::string_view directives) {
  auto filter = parse_filter(directives);
  if (!filter) return false;
  state().filter.store(std::make_shared<const Filter>(std::move(*filter)));
  return true;
}

bool enabled(Level level, std::string_view target) {
  const auto filter = state().filter.load();
  return filter_enables(*filter, level, target);
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields, std::string_view span) {
  State& s = state();
  // Comes before any formatting, so a filtered event costs no more than the lookup.
  if (!enabled(level, target)) return;
  {
    std::lock_guard lock(s.capture_mutex);
    if (s.capture != nullptr) {
      // Formatted and appended under the lock, without colour whatever the setting, so tests
      // compare plain text.
      s.capture->push_back(format_line(level, target, message, fields, span, false));
      return;
    }
  }
  const std::string line = format_line(level, target, message, fields, span, s.color.load());
  // Passed as a string view and not as a format string, so braces in a message are printed as they
  // are.
  s.logger->log(to_spdlog(level), spdlog::string_view_t(line.data(), line.size()));
}

void set_capture(std::vector<std::string>* lines) {
  State& s = state();
  // Waits for a writer that is appending; once this returns, the previous vector is no longer
  // touched and may be destroyed.
  std::lock_guard lock(s.capture_mutex);
  s.capture = lines;
}

}  // namespace orvane::log
