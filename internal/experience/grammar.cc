#include <re2/re2.h>

#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/experience/experience.h"
#include "internal/experience/kit.h"
#include "internal/yaml/decode.h"

namespace vexa::experience {

// A missing node or a null scalar: a value that is not given.
bool notGiven(const yaml::Node& node) {
  if (!node) return true;
  auto n = node.Resolve();
  return !n || (n.IsScalar() && n.IsNull());
}

namespace {
std::string joined(std::span<const std::string_view> keys) {
  std::string out;
  for (auto k : keys) {
    if (!out.empty()) out += ", ";
    out += k;
  }
  return out;
}
}  // namespace

Result<std::vector<yaml::Node>> list(Source& src, const yaml::Node& node, std::string_view path, size_t cap) {
  if (notGiven(node)) return std::vector<yaml::Node>{};
  auto seq = node.Resolve();
  if (!seq.IsSequence()) return Errorf("line %d: %s is not a list", node.line(), path);
  std::vector<yaml::Node> out = seq.content();
  if (out.size() > cap) {
    src.problem(std::string(path), out[cap].line(), Sprintf("only the first %d of %d entries are read", cap, out.size()));
    out.resize(cap);
  }
  return out;
}

Result<void> decodeEntry(const yaml::Node& entry, std::span<const std::string_view> keys,
                         const std::function<void(yaml::RecordReader&)>& read) {
  auto m = entry.Resolve();
  if (!m.IsMapping()) return Error("it is not a mapping");
  for (size_t i = 0; i < m.size(); ++i) {
    auto key = m.KeyAt(i).Resolve();
    const std::string k = key ? key.value() : std::string();
    bool known = false;
    for (auto allowed : keys) known = known || allowed == k;
    if (!known) return Errorf("%s is not one of its fields (%s)", k, joined(keys));
  }
  yaml::RecordReader r(m, "experience.entry", false);
  read(r);
  auto done = r.Finish();
  if (!done.ok()) {
    std::string msg = done.error().message();
    constexpr std::string_view kPrefix = "yaml: unmarshal errors:";
    if (msg.rfind(kPrefix, 0) == 0) msg.erase(0, kPrefix.size());
    return Error(std::string(text::TrimSpace(msg)));
  }
  return Ok();
}

namespace {

constexpr std::array<std::string_view, 6> kRuleFields{"id", "part", "rule", "detail", "group", "checked_by"};
constexpr std::array<std::string_view, 2> kColourFields{"name", "value"};
constexpr std::array<std::string_view, 3> kStepFields{"name", "size", "weight"};
constexpr std::array<std::string_view, 3> kShapeFields{"name", "kind", "px"};
constexpr std::array<std::string_view, 2> kScreenFields{"name", "line"};

bool isControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

// Calls fn for every character; bytes that are not UTF-8 count as one character each.
template <typename F>
bool allRunes(std::string_view s, F&& fn) {
  while (!s.empty()) {
    auto d = text::DecodeRune(s);
    if (!fn(d.rune)) return false;
    s.remove_prefix(d.size == 0 ? 1 : d.size);
  }
  return true;
}

bool reColour(std::string_view v) {
  static const RE2 re = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return RE2("^#(?:[0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$", o);
  }();
  return RE2::FullMatch(re2::StringPiece(v.data(), v.size()), re);
}

Result<void> family(const yaml::Node& node) {
  auto n = node.Resolve();
  if (!n.IsScalar()) return Error("it is not text");
  VEXA_CHECK(oneLine("it", n.value(), 60));
  const bool ok = allRunes(n.value(), [](char32_t r) { return text::IsLetter(r) || text::IsDigit(r) || r == ' ' || r == '-'; });
  if (!ok) return Errorf("%q has a character other than a letter, a digit, a space or a hyphen", n.value());
  return Ok();
}

std::string keyText(const yaml::Node& key) {
  auto k = key.Resolve();
  return k ? k.value() : std::string();
}

Result<void> readRules(Source& src, const yaml::Node& node) {
  VEXA_TRY(auto entries, list(src, node, "rules", 200));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::string at = Sprintf("rules[%d]", i);
    if (auto m = e.Resolve(); m.IsMapping()) {
      for (size_t k = 0; k < m.size(); ++k) {
        if (keyText(m.KeyAt(k)) != "id") continue;
        auto v = m.ValueAt(k).Resolve();
        if (!v.IsScalar()) continue;
        if (!v.value().empty()) src.ids.insert(v.value());
        break;
      }
    }
    Rule r;
    auto decoded = decodeEntry(e, kRuleFields, [&](yaml::RecordReader& rr) {
      rr.String("id", &r.id);
      rr.String("part", &r.part);
      rr.String("rule", &r.text);
      rr.String("detail", &r.detail);
      rr.String("group", &r.group);
      rr.String("checked_by", &r.checked_by);
    });
    if (!decoded.ok()) {
      src.problem(at, e.line(), Sprintf("the rule is skipped: %v", decoded.error().message()));
      continue;
    }
    if (auto v = validate(r); !v.ok()) {
      src.problem(at, e.line(), Sprintf("the rule is skipped: %v", v.error().message()));
      continue;
    }
    bool repeated = false;
    for (const auto& kept : src.rules) repeated = repeated || kept.id == r.id;
    if (repeated) {
      src.problem(at, e.line(), Sprintf("rule %s is skipped: an earlier rule has its id", r.id));
      continue;
    }
    r.set_by = src.origin;
    r.index = static_cast<int>(i);
    r.line = e.line();
    src.rules.push_back(std::move(r));
  }
  return Ok();
}

Result<void> readColours(Source& src, const yaml::Node& node) {
  VEXA_TRY(auto entries, list(src, node, "tokens.colours", 64));
  src.colours = Colours{src.origin, {}, node ? node.line() : 0};
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    Colour c;
    auto test = [&]() -> Result<void> {
      VEXA_CHECK(decodeEntry(e, kColourFields, [&](yaml::RecordReader& rr) {
        rr.String("name", &c.name);
        rr.String("value", &c.value);
      }));
      VEXA_CHECK(oneLine("its name", c.name, 80));
      if (!reColour(c.value)) return Errorf("its value %q is not a colour written #rgb, #rrggbb or #rrggbbaa", c.value);
      for (const auto& kept : src.colours->items) {
        if (text::EqualFold(kept.name, c.name)) return Error("an earlier colour has its name");
      }
      return Ok();
    };
    if (auto t = test(); !t.ok()) {
      src.problem(Sprintf("tokens.colours[%d]", i), e.line(), Sprintf("the colour is skipped: %v", t.error().message()));
      continue;
    }
    src.colours->items.push_back(std::move(c));
  }
  return Ok();
}

Result<void> readType(Source& src, const yaml::Node& node) {
  if (notGiven(node)) return Ok();
  auto m = node.Resolve();
  if (!m.IsMapping()) return Errorf("line %d: tokens.type is a mapping of family and scale", node.line());
  src.typ = Type{src.origin, "", {}, node.line()};
  for (size_t k = 0; k < m.size(); ++k) {
    const std::string key = keyText(m.KeyAt(k));
    auto value = m.ValueAt(k);
    if (key == "scale") {
      VEXA_TRY(auto entries, list(src, value, "tokens.type.scale", 16));
      for (size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        TypeStep st;
        auto test = [&]() -> Result<void> {
          VEXA_CHECK(decodeEntry(e, kStepFields, [&](yaml::RecordReader& rr) {
            rr.String("name", &st.name);
            rr.Int("size", &st.size);
            rr.Int("weight", &st.weight);
          }));
          VEXA_CHECK(oneLine("its name", st.name, 80));
          if (st.size < 6 || st.size > 200) return Errorf("its size %d is not between 6 and 200 pixels", st.size);
          if (st.weight < 100 || st.weight > 900 || st.weight % 100 != 0) {
            return Errorf("its weight %d is not one of 100, 200 … 900", st.weight);
          }
          return Ok();
        };
        if (auto t = test(); !t.ok()) {
          src.problem(Sprintf("tokens.type.scale[%d]", i), e.line(), Sprintf("the step is skipped: %v", t.error().message()));
          continue;
        }
        src.typ->scale.push_back(std::move(st));
      }
    } else if (key == "family") {
      if (auto f = family(value); !f.ok()) {
        src.problem("tokens.type.family", value.line(), Sprintf("the family is skipped: %v", f.error().message()));
      } else {
        src.typ->family = value.Resolve().value();
      }
    } else {
      src.problem("tokens.type." + key, m.KeyAt(k).line(),
                  Sprintf("tokens.type.%s is not read; the type has a family and a scale", key));
    }
  }
  return Ok();
}

Result<void> readShapes(Source& src, const yaml::Node& node) {
  VEXA_TRY(auto entries, list(src, node, "tokens.shape", 16));
  src.shapes = Shapes{src.origin, {}, node ? node.line() : 0};
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    Shape sh;
    auto test = [&]() -> Result<void> {
      VEXA_CHECK(decodeEntry(e, kShapeFields, [&](yaml::RecordReader& rr) {
        rr.String("name", &sh.name);
        rr.String("kind", &sh.kind);
        rr.Int("px", &sh.px);
      }));
      VEXA_CHECK(oneLine("its name", sh.name, 80));
      if (sh.kind != "radius" && sh.kind != "spacing" && sh.kind != "line") {
        return Errorf("its kind %q is not radius, spacing or line", sh.kind);
      }
      if (sh.px < 0 || sh.px > 64) return Errorf("its size %d is not between 0 and 64 pixels", sh.px);
      return Ok();
    };
    if (auto t = test(); !t.ok()) {
      src.problem(Sprintf("tokens.shape[%d]", i), e.line(), Sprintf("the shape rule is skipped: %v", t.error().message()));
      continue;
    }
    src.shapes->items.push_back(std::move(sh));
  }
  return Ok();
}

Result<void> readTokens(Source& src, const yaml::Node& node) {
  if (notGiven(node)) return Ok();
  auto m = node.Resolve();
  if (!m.IsMapping()) return Errorf("line %d: tokens is a mapping of colours, type and shape", node.line());
  for (size_t k = 0; k < m.size(); ++k) {
    const std::string key = keyText(m.KeyAt(k));
    auto value = m.ValueAt(k);
    if (key == "colours") {
      VEXA_CHECK(readColours(src, value));
    } else if (key == "type") {
      VEXA_CHECK(readType(src, value));
    } else if (key == "shape") {
      VEXA_CHECK(readShapes(src, value));
    } else {
      src.problem("tokens." + key, m.KeyAt(k).line(), Sprintf("tokens.%s is not a group of tokens and is not read", key));
    }
  }
  return Ok();
}

Result<void> readScreens(Source& src, const yaml::Node& node) {
  VEXA_TRY(auto entries, list(src, node, "screens", 50));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    Screen sc;
    auto test = [&]() -> Result<void> {
      VEXA_CHECK(decodeEntry(e, kScreenFields, [&](yaml::RecordReader& rr) {
        rr.String("name", &sc.name);
        rr.String("line", &sc.description);
      }));
      VEXA_CHECK(oneLine("its name", sc.name, 80));
      VEXA_CHECK(oneLine("its line", sc.description, 200));
      for (const auto& kept : src.screens) {
        if (text::EqualFold(kept.name, sc.name)) return Error("an earlier screen has its name");
      }
      return Ok();
    };
    if (auto t = test(); !t.ok()) {
      src.problem(Sprintf("screens[%d]", i), e.line(), Sprintf("the screen is skipped: %v", t.error().message()));
      continue;
    }
    sc.set_by = src.origin;
    sc.index = static_cast<int>(i);
    sc.line = e.line();
    src.screens.push_back(std::move(sc));
  }
  return Ok();
}

}  // namespace

bool ValidID(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!alnum(id[0])) return false;
  for (char c : id) {
    if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

Result<void> oneLine(std::string_view what, std::string_view s, size_t max) {
  if (text::TrimSpace(s).empty()) return Errorf("%s is empty", what);
  if (text::RuneCount(s) > max) return Errorf("%s is longer than %d characters", what, max);
  if (!allRunes(s, [](char32_t r) { return !isControl(r); })) return Errorf("%s is not one line", what);
  return Ok();
}

Result<void> content(std::string_view part, std::string_view s, std::string_view group) {
  if (!ValidPart(part)) {
    return Errorf("the part %q is not design-system, brand, accessibility, writing or patterns", part);
  }
  VEXA_CHECK(oneLine("the rule", s, 400));
  if (!group.empty()) VEXA_CHECK(oneLine("the group", group, 80));
  return Ok();
}

Result<void> validate(const Rule& r) {
  if (!ValidID(r.id)) return Errorf("the id %q is not 1 to 64 letters, digits, dots, hyphens or underscores", r.id);
  if (auto c = content(r.part, r.text, r.group); !c.ok()) return Errorf("rule %s: %w", r.id, c.error());
  if (text::RuneCount(r.detail) > 2000) return Errorf("rule %s: the detail is longer than %d characters", r.id, 2000);
  if (!allRunes(r.detail, [](char32_t c) { return !isControl(c) || c == '\n' || c == '\t'; })) {
    return Errorf("rule %s: the detail has a control character", r.id);
  }
  if (!r.checked_by.empty() && !ValidID(r.checked_by)) {
    return Errorf("rule %s: checked_by %q is not an exit condition's id", r.id, r.checked_by);
  }
  return Ok();
}

Result<Source> parseSection(std::string_view origin, const yaml::Node& node) {
  Source src;
  src.origin = std::string(origin);
  if (notGiven(node)) return src;
  src.present = true;
  auto m = node.Resolve();
  if (!m.IsMapping()) return Errorf("line %d: a standard is a mapping of rules, tokens and screens", node.line());
  std::set<std::string> seen;
  for (size_t k = 0; k < m.size(); ++k) {
    const std::string key = keyText(m.KeyAt(k));
    const int line = m.KeyAt(k).line();
    if (!seen.insert(key).second) return Errorf("line %d: %s is given twice", line, key);
    auto value = m.ValueAt(k);
    if (key == "rules") {
      VEXA_CHECK(readRules(src, value));
    } else if (key == "tokens") {
      VEXA_CHECK(readTokens(src, value));
    } else if (key == "screens") {
      VEXA_CHECK(readScreens(src, value));
    } else {
      src.problem(key, line, Sprintf("%s is not part of a standard and is not read", key));
    }
  }
  return src;
}

}  // namespace vexa::experience
