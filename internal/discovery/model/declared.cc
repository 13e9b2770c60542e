// Checks of declared probes and the shown form of a command.
#include "internal/discovery/model/declared.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::discovery::model {
namespace declared_impl {

constexpr size_t kNameMax = 40;
constexpr size_t kAnswersMax = 500;
constexpr size_t kDoesMax = 2000;
constexpr size_t kArgsMax = 32;
constexpr size_t kWordMax = 4096;
constexpr std::chrono::minutes kTimeoutMax{10};

// Only the space, the line feed, letters, numbers, punctuation and symbols.
bool PlainText(std::string_view s) {
  if (!text::ValidUTF8(s)) return false;
  while (!s.empty()) {
    text::DecodedRune d = text::DecodeRune(s);
    char32_t r = d.rune;
    s.remove_prefix(d.size);
    if (r == ' ' || r == '\n') continue;
    if (!(text::IsLetter(r) || text::IsNumber(r) || text::IsPunct(r) || text::IsSymbol(r))) {
      return false;
    }
  }
  return true;
}

bool PlainWord(std::string_view w) {
  if (w.size() > kWordMax || !text::ValidUTF8(w)) return false;
  while (!w.empty()) {
    text::DecodedRune d = text::DecodeRune(w);
    char32_t r = d.rune;
    w.remove_prefix(d.size);
    if (r >= 0x20 && r <= 0x7E) continue;
    if (r >= 0x80 && (text::IsLetter(r) || text::IsDigit(r))) continue;
    return false;
  }
  return true;
}

}  // namespace declared_impl

bool ProbeName(std::string_view name) {
  if (name.empty() || name.size() > declared_impl::kNameMax) return false;
  if (name[0] < 'a' || name[0] > 'z') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

Result<void> CheckArgs(const std::vector<std::string>& words) {
  for (const std::string& w : words) {
    if (!declared_impl::PlainWord(w)) {
      return Errorf("an argument is at most %d bytes of printable ASCII, letters and digits",
                    declared_impl::kWordMax);
    }
  }
  return {};
}

Result<void> CheckRunes(const Probe& probe) {
  if (auto r = CheckArgs(probe.run); !r.ok()) return Errorf("probe %s: %w", probe.name, r.error());
  if (!declared_impl::PlainText(probe.answers) || !declared_impl::PlainText(probe.does)) {
    return Errorf(
        "probe %s: answers and does are letters, digits, punctuation, symbols, spaces and line "
        "breaks",
        probe.name);
  }
  return {};
}

Result<void> CheckDeclared(const Probe& p) {
  if (!ProbeName(p.name)) {
    return Errorf("%q is not a probe name: lower-case letters, digits and -, starting with a "
                  "letter, at most %d",
                  p.name, declared_impl::kNameMax);
  }
  const auto& groups = groupOrder();
  if (!p.group.empty() && std::find(groups.begin(), groups.end(), p.group) == groups.end()) {
    return Errorf("probe %s: group is one of %s, not %q", p.name, text::Join(groups, ", "),
                  p.group);
  }
  if (text::TrimSpace(p.answers).empty() || p.answers.size() > declared_impl::kAnswersMax) {
    return Errorf("probe %s: answers says what it answers, in at most %d bytes", p.name,
                  declared_impl::kAnswersMax);
  }
  if (text::TrimSpace(p.does).empty() || p.does.size() > declared_impl::kDoesMax) {
    return Errorf("probe %s: does says what it does, in plain words, in at most %d bytes", p.name,
                  declared_impl::kDoesMax);
  }
  if (p.effects != kEffectPassive && p.effects != kEffectRead && p.effects != kEffectChange) {
    return Errorf("probe %s: effect is %s, %s or %s", p.name, kEffectPassive, kEffectRead,
                  kEffectChange);
  }
  if (p.run.empty() || text::TrimSpace(p.run[0]).empty()) {
    return Errorf("probe %s names no program", p.name);
  }
  if (p.run.size() > declared_impl::kArgsMax + 1) {
    return Errorf("probe %s: a program takes at most %d arguments", p.name, declared_impl::kArgsMax);
  }
  if (p.timeout < std::chrono::nanoseconds(0) || p.timeout > declared_impl::kTimeoutMax) {
    return Errorf("probe %s: its time limit is at most %s", p.name,
                  std::chrono::nanoseconds(declared_impl::kTimeoutMax));
  }
  if (p.answer) {
    if (auto r = p.answer->Validate(true); !r.ok()) {
      return Errorf("probe %s: answer %w", p.name, r.error());
    }
  }
  VEXA_CHECK(CheckRunes(p));
  const auto& all = AllCapabilities();
  for (const auto* list : {&p.needs, &p.needs_one_of}) {
    for (const Capability& c : *list) {
      if (std::find(all.begin(), all.end(), c) == all.end()) {
        return Errorf("probe %s: %q is not a need; a need is one of %s", p.name, c,
                      text::Join(all, ", "));
      }
    }
  }
  return {};
}

std::string ShowCommand(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += ' ';
    const std::string& w = words[i];
    bool plain = !w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
      return c >= '!' && c <= '~' && c != '"' && c != '\\' && c != '\'';
    });
    out += plain ? w : Quote(w);
  }
  return out;
}

}  // namespace vexa::discovery::model
