#include <re2/re2.h>

#include <memory>
#include <string>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/experience/experience.h"
#include "internal/localhttp/url.h"

namespace vexa::experience {

bool ValidPart(std::string_view part) {
  for (const auto& p : kParts) {
    if (p.part == part) return true;
  }
  return false;
}

std::string_view PartCode(std::string_view part) {
  for (const auto& p : kParts) {
    if (p.part == part) return p.code;
  }
  return {};
}

std::optional<Rule> Standard::Find(std::string_view id) const {
  for (const auto& p : parts) {
    for (const auto& r : p.rules) {
      if (r.id == id) return r;
    }
  }
  return std::nullopt;
}

void Source::problem(std::string at, int line, std::string_view message) {
  if (static_cast<int>(problems.size()) >= kMaxProblems) {
    ++dropped;
    return;
  }
  // One line: every run of white space becomes one space, none at either end.
  std::string folded;
  bool space = false;
  std::string_view rest = message;
  while (!rest.empty()) {
    auto d = text::DecodeRune(rest);
    const size_t n = d.size == 0 ? 1 : d.size;
    if (text::IsSpaceRune(d.rune)) {
      space = true;
    } else {
      if (space && !folded.empty()) folded += ' ';
      space = false;
      folded.append(rest.substr(0, n));
    }
    rest.remove_prefix(n);
  }
  problems.push_back(Problem{origin, std::move(at), line, std::move(folded)});
}

std::string withoutCredentials(std::string_view address) {
  auto u = localhttp::ParseURL(address);
  if (!u.ok()) return {};
  u->has_user = false;
  u->username.clear();
  u->has_password = false;
  u->password.clear();
  u->raw_query.clear();
  u->force_query = false;
  u->fragment.clear();
  u->raw_fragment.clear();
  return u->String();
}

std::string scrubAddresses(std::string_view text) {
  static const RE2 reAddress = [] {
    RE2::Options o;
    o.set_log_errors(false);
    return RE2(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s"'<>]+))", o);
  }();
  std::string out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  while (RE2::PartialMatch(input, reAddress, &match)) {
    out.append(input.data(), static_cast<size_t>(match.data() - input.data()));
    std::string_view m(match.data(), match.size());
    size_t end = m.size();
    while (end > 0 && std::string_view(":.,;)").find(m[end - 1]) != std::string_view::npos) --end;
    std::string shown = withoutCredentials(m.substr(0, end));
    out += shown.empty() ? "(an address)" : shown;
    out.append(m.substr(end));
    input.remove_prefix(static_cast<size_t>(match.data() - input.data()) + match.size());
  }
  out.append(input.data(), input.size());
  return out;
}

Error SourceError(std::string_view source, const Error& cause) {
  std::string_view subject = source == kIdea      ? "the idea's experience record"
                             : source == kCompany ? "the company's experience standard"
                                                  : "the project's experience standard";
  std::string text = scrubAddresses(Sprintf("%s could not be read: %v", subject, cause.message()));
  auto detail = std::make_shared<SourceErrorDetail>();
  detail->source = std::string(source);
  return Error::Make(std::move(text), &cause).WithDetail(std::move(detail));
}

const SourceErrorDetail* AsSourceError(const Error& err) { return As<SourceErrorDetail>(err); }

Error Refusal(Reason reason, std::string msg) {
  auto detail = std::make_shared<RefusalDetail>();
  detail->reason = reason;
  return Error(std::move(msg)).WithDetail(std::move(detail));
}

const RefusalDetail* AsRefusal(const Error& err) { return As<RefusalDetail>(err); }

namespace {

void writeOptionalText(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

}  // namespace

void WriteRule(json::Writer& w, const Rule& r) {
  w.BeginObject();
  w.Key("id").String(r.id);
  w.Key("part").String(r.part);
  w.Key("rule").String(r.text);
  if (!r.detail.empty()) w.Key("detail").String(r.detail);
  w.Key("group").String(r.group);
  w.Key("check");
  if (r.check) {
    w.BeginObject();
    w.Key("condition").String(r.check->condition);
    w.Key("applies").Bool(r.check->applies);
    if (!r.check->reason.empty()) w.Key("reason").String(r.check->reason);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("setBy").String(r.set_by);
  w.EndObject();
}

void WriteProblem(json::Writer& w, const Problem& p) {
  w.BeginObject();
  w.Key("source").String(p.source);
  w.Key("at").String(p.at);
  if (p.line != 0) w.Key("line").Int(p.line);
  w.Key("message").String(p.message);
  w.EndObject();
}

void WriteStandard(json::Writer& w, const Standard& s) {
  w.BeginObject();
  w.Key("company").BeginObject();
  w.Key("rules").Int(s.company.rules);
  w.Key("standard").Bool(s.company.standard);
  writeOptionalText(w, "policy", s.company.policy);
  writeOptionalText(w, "source", s.company.source);
  writeOptionalText(w, "fetchedAt", s.company.fetched_at);
  w.EndObject();
  w.Key("project").BeginObject();
  w.Key("rules").Int(s.project.rules);
  w.Key("file").String(s.project.file);
  w.Key("exists").Bool(s.project.exists);
  w.EndObject();
  if (s.idea) {
    w.Key("idea").BeginObject().Key("rules").Int(s.idea->rules).EndObject();
  }
  w.Key("checked").BeginObject();
  w.Key("total").Int(s.checked.total);
  w.Key("checked").Int(s.checked.checked);
  w.Key("readOnly").Int(s.checked.read_only);
  w.Key("unresolved").Int(s.checked.unresolved);
  w.EndObject();
  w.Key("parts").BeginArray();
  for (const auto& p : s.parts) {
    w.BeginObject();
    w.Key("part").String(p.part);
    w.Key("name").String(p.name);
    w.Key("rules").BeginArray();
    for (const auto& r : p.rules) WriteRule(w, r);
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("tokens").BeginObject();
  w.Key("colours");
  if (const auto& c = s.tokens.colours) {
    w.BeginObject().Key("setBy").String(c->set_by).Key("items").BeginArray();
    for (const auto& i : c->items) w.BeginObject().Key("name").String(i.name).Key("value").String(i.value).EndObject();
    w.EndArray().EndObject();
  } else {
    w.Null();
  }
  w.Key("type");
  if (const auto& t = s.tokens.type) {
    w.BeginObject().Key("setBy").String(t->set_by).Key("family").String(t->family).Key("scale").BeginArray();
    for (const auto& i : t->scale) {
      w.BeginObject().Key("name").String(i.name).Key("size").Int(i.size).Key("weight").Int(i.weight).EndObject();
    }
    w.EndArray().EndObject();
  } else {
    w.Null();
  }
  w.Key("shape");
  if (const auto& sh = s.tokens.shape) {
    w.BeginObject().Key("setBy").String(sh->set_by).Key("items").BeginArray();
    for (const auto& i : sh->items) {
      w.BeginObject().Key("name").String(i.name).Key("kind").String(i.kind).Key("px").Int(i.px).EndObject();
    }
    w.EndArray().EndObject();
  } else {
    w.Null();
  }
  w.EndObject();
  w.Key("groups").BeginArray();
  for (const auto& g : s.groups) w.String(g);
  w.EndArray();
  w.Key("screens").BeginArray();
  for (const auto& sc : s.screens) {
    w.BeginObject().Key("name").String(sc.name).Key("line").String(sc.description).Key("setBy").String(sc.set_by);
    w.EndObject();
  }
  w.EndArray();
  w.Key("problems").BeginArray();
  for (const auto& p : s.problems) WriteProblem(w, p);
  w.EndArray();
  w.EndObject();
}

std::string IdeaFile(std::string_view topic) { return "discovery/" + std::string(topic) + "/experience.yaml"; }

}  // namespace vexa::experience
