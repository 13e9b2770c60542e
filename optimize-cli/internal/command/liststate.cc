#include "optimize-cli/internal/command/liststate.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "optimize-cli/internal/command/listflags.h"

namespace vexa::optimize::command {
namespace {

constexpr size_t kHelpWidth = 80;
// The span a signed 64-bit count of nanoseconds holds, in days.
constexpr double kMostDays = 106751.99116730064;
constexpr double kNanosPerDay = 86'400'000'000'000.0;

std::vector<std::string_view> SplitWords(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                               text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
      ++i;
    }
    size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' ||
                                text[i] == '\r' || text[i] == '\v' || text[i] == '\f')) {
      ++i;
    }
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

ListState TrainingListState(std::string* target, std::string_view noun) {
  const std::string n(noun);
  return ListState{
      .target = target,
      .noun = n,
      .states = {"active", "finished", "archived"},
      .meaning = "active holds the unfinished " + n +
                 " and finished the rest, each of training projects that are not archived, "
                 "and archived holds the " +
                 n + " of archived training projects in every phase.",
      .replaces = {"archived"},
      .owner = "--project",
      .ownerNoun = "training project",
      .phase = true,
  };
}

ListState PipelineListState(std::string* target) {
  return ListState{.target = target,
                   .noun = "pipelines",
                   .states = {"active", "finished"},
                   .meaning = "active holds the pipelines still running, and finished the rest.",
                   .phase = true};
}

ListState ProjectListState(std::string* target) {
  return ListState{
      .target = target,
      .noun = "training projects",
      .states = {"active", "archived"},
      .meaning = "archived holds the archived training projects, and active the rest.",
      .replaces = {"archived"}};
}

ListState NamespaceListState(std::string* target) {
  return ListState{.target = target,
                   .noun = "namespaces",
                   .states = {"active", "archived"},
                   .meaning = "archived holds the archived namespaces, and active the rest.",
                   .replaces = {"archived", "only-archived"}};
}

ListState NamedListState(std::string* target, std::string_view noun) {
  const std::string n(noun);
  return ListState{.target = target,
                   .noun = n,
                   .states = {"active", "archived"},
                   .meaning = "active holds the " + n +
                              " of namespaces that are not archived, and archived those of "
                              "archived namespaces.",
                   .replaces = {"archived", "only-archived"},
                   .owner = "--namespace",
                   .ownerNoun = "namespace"};
}

std::string OrList(const std::vector<std::string>& words) {
  if (words.empty()) return "";
  if (words.size() == 1) return words[0];
  std::string out;
  for (size_t i = 0; i + 1 < words.size(); ++i) {
    if (i > 0) out += ", ";
    out += words[i];
  }
  return out + " or " + words.back();
}

std::string FlagList(const std::vector<std::string>& names, std::string_view conjunction) {
  if (names.empty()) return "";
  if (names.size() == 1) return "--" + names[0];
  std::string out;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "--" + names[i];
  }
  return out + " " + std::string(conjunction) + " --" + names.back();
}

std::string Wrapped(std::string_view text, size_t width) {
  std::string out;
  size_t line = 0;
  bool first = true;
  for (std::string_view word : SplitWords(text)) {
    if (first) {
      out += word;
      line = word.size();
      first = false;
    } else if (line + 1 + word.size() <= width) {
      out += ' ';
      out += word;
      line += 1 + word.size();
    } else {
      out += '\n';
      out += word;
      line = word.size();
    }
  }
  return out;
}

std::string ListState::Usage() const {
  return "List the " + noun + " in any of these states: " + OrList(states);
}

std::string ListState::Help() const {
  std::string text = "--state lists the " + noun + " in any of these states: " + OrList(states) +
                     ", comma-separated or repeated. " + meaning;
  if (!replaces.empty()) {
    text += " It replaces " + FlagList(replaces, "and") + ", and is refused beside " +
            (replaces.size() == 1 ? "it" : "either") + ".";
  }
  if (!owner.empty()) {
    text += " Where " + owner + " names an archived " + ownerNoun +
            ", --state keeps to the states it names: --state active lists none of that " +
            ownerNoun + "'s " + noun + ", and --state archived lists them.";
  }
  if (phase) text += " --phase combines with it, and narrows the list within those states.";
  return Wrapped(text, kHelpWidth);
}

void ListState::Register(cli::Command& cmd) const {
  ListFlag(cmd, target, "state", Usage());
  while (!cmd.long_help.empty() && cmd.long_help.back() == '\n') cmd.long_help.pop_back();
  cmd.long_help += "\n\n" + Help();
}

Result<void> ListState::Check(cli::Command& cmd) const {
  if (!cmd.FlagChanged("state")) return {};
  for (const std::string& name : replaces) {
    if (cmd.FlagChanged(name)) return Errorf("give --state or --%s, not both", name);
  }
  const std::string& value = *target;
  if (value.empty()) return Errorf("--state= names an empty entry");
  VEXA_CHECK(MostListValues("--state", value));
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    std::string_view entry = text::TrimSpace(std::string_view(value).substr(
        start, comma == std::string::npos ? std::string::npos : comma - start));
    bool known = false;
    for (const std::string& state : states) known = known || text::EqualFold(entry, state);
    if (!known) return Errorf("--state takes %s, and '%s' is none of them", OrList(states), entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {};
}

Result<std::chrono::nanoseconds> DurationBack(std::string_view value) {
  if (!value.empty() && value.back() == 'd') {
    std::string number(value.substr(0, value.size() - 1));
    // strtod takes leading blanks and hex forms that a count of days never has.
    if (number.empty() || std::isspace(static_cast<unsigned char>(number[0])) ||
        number.find_first_of("xXpP") != std::string::npos) {
      return Errorf("strconv.ParseFloat: parsing %q: invalid syntax", number);
    }
    errno = 0;
    char* end = nullptr;
    double days = std::strtod(number.c_str(), &end);
    if (end != number.c_str() + number.size()) {
      return Errorf("strconv.ParseFloat: parsing %q: invalid syntax", number);
    }
    if (std::isnan(days) || std::isinf(days) || std::fabs(days) >= kMostDays) {
      return Errorf("%s is no count of days a duration holds", value);
    }
    // The product is checked before it becomes an integer: a count just under the bound can
    // still round up to 2^63 nanoseconds.
    const double ns = std::trunc(days * kNanosPerDay);
    if (!(ns < 9223372036854775808.0 && ns > -9223372036854775808.0)) {
      return Errorf("%s is no count of days a duration holds", value);
    }
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
  }
  return ParseDuration(value);
}

Result<std::string> TimeBack(std::string_view flag, std::string_view value, UnixTime now) {
  std::string_view trimmed = text::TrimSpace(value);
  if (auto at = ParseRFC3339Unix(trimmed); at.ok()) return FormatRFC3339Nano(*at);
  auto back = DurationBack(trimmed);
  if (!back.ok() || back->count() < 0) {
    return Errorf(
        "%s=%s is neither an RFC 3339 time, such as 2026-11-01T00:00:00Z, nor a duration back "
        "from now, such as 90m, 36h or 7d",
        flag, value);
  }
  // now less the span, with the nanoseconds borrowed into whole seconds.
  const int64_t ns = back->count();
  int64_t seconds = now.seconds - ns / 1'000'000'000;
  int64_t nanos = static_cast<int64_t>(now.nanos) - ns % 1'000'000'000;
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --seconds;
  }
  return FormatRFC3339Nano(UnixTime{seconds, static_cast<int32_t>(nanos)});
}

}  // namespace vexa::optimize::command
