// Body rules, the topic status route and the discovery write frame.
#include "internal/companion/specify/write_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <ctime>
#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/json_body.h"
#include "internal/companion/specify/summary.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/companion/specify/views_json.h"
#include "internal/records/lines.h"
#include "internal/secrets/secrets.h"

namespace vexa::companion::specify {
namespace write_rules_impl {

constexpr size_t kBodyLimit = 65536;

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The body of a JSON route, read whole under the limit.
Result<std::string> readBody(const httpx::Request& r) {
  std::string out;
  if (!r.body) return out;
  char buf[8192];
  while (out.size() <= kBodyLimit) {
    auto n = r.body->Read(buf, sizeof buf);
    if (!n.ok()) return httpError(400, "the body could not be read");
    if (*n == 0) break;
    out.append(buf, *n);
  }
  if (out.size() > kBodyLimit) {
    return httpError(413, Sprintf("the body is larger than %d bytes", static_cast<int>(kBodyLimit)));
  }
  return out;
}

std::string localToday() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

const RE2& statusValue() {
  static const RE2 re(R"((\*\*Status\*\*\s*:\s*)([^|*]*?)(\s*(?:\||$)))");
  return re;
}

// Builds the document like the library's own parser, but stops at the first array or object
// that would nest deeper than the bound.
class BoundedSax : public nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json> {
 public:
  using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json>;
  explicit BoundedSax(nlohmann::ordered_json& doc) : Base(doc, /*allow_exceptions=*/false) {}
  bool start_object(std::size_t n) {
    if (++depth_ > kMaxBodyDepth) return false;
    return Base::start_object(n);
  }
  bool end_object() {
    --depth_;
    return Base::end_object();
  }
  bool start_array(std::size_t n) {
    if (++depth_ > kMaxBodyDepth) return false;
    return Base::start_array(n);
  }
  bool end_array() {
    --depth_;
    return Base::end_array();
  }

 private:
  size_t depth_ = 0;
};

}  // namespace write_rules_impl

std::optional<nlohmann::ordered_json> parseBounded(std::string_view text, bool whole) {
  nlohmann::ordered_json doc;
  write_rules_impl::BoundedSax sax(doc);
  bool ok = nlohmann::ordered_json::sax_parse(text.begin(), text.end(), &sax,
                                              nlohmann::detail::input_format_t::json, whole);
  if (!ok || sax.is_errored()) return std::nullopt;
  return doc;
}

std::function<std::string()> today = write_rules_impl::localToday;

Result<void> decodeBody(std::string_view body, std::string_view shape,
                        const std::vector<BodyText>& fields) {
  const Error refused = httpError(400, Sprintf("body must be %s", std::string(shape)));
  std::optional<nlohmann::ordered_json> parsed = parseBounded(body);
  if (!parsed) return refused;
  const nlohmann::ordered_json& doc = *parsed;
  if (doc.is_null()) return {};
  if (!doc.is_object()) return refused;
  for (const BodyText& f : fields) {
    // Iteration follows the object's member order; a later repeat of a name overwrites.
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      if (!text::EqualFold(it.key(), f.name)) continue;
      if (it->is_null()) {
        if (f.target) f.target->reset();
        if (f.list) f.list->reset();
        if (f.number) f.number->reset();
      } else if (f.number && it->is_number()) {
        *f.number = it->get<double>();
      } else if (f.target && it->is_string()) {
        *f.target = it->get<std::string>();
      } else if (f.list && it->is_array()) {
        std::vector<std::string> items;
        for (const auto& item : *it) {
          if (!item.is_string()) return refused;
          items.push_back(item.get<std::string>());
        }
        *f.list = std::move(items);
      } else {
        return refused;
      }
    }
  }
  return {};
}

Result<std::string> recordText(std::string_view field, std::string_view value) {
  std::string flat = records::plain(value);
  if (secrets::Matches(flat)) {
    return httpError(400, Sprintf("%s looks like it holds a secret; secrets are not recorded",
                                  std::string(field)));
  }
  return flat;
}

Result<void> checkDay(std::string_view field, std::string_view t) {
  const Error bad = httpError(400, Sprintf("%s must be a day, YYYY-MM-DD", std::string(field)));
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return bad;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (t[i] < '0' || t[i] > '9') return bad;
  }
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return bad;
  int most = kDays[m - 1] + (m == 2 && write_rules_impl::leapYear(y) ? 1 : 0);
  if (d > most) return bad;
  return {};
}

Result<std::pair<std::string, std::string>> answerer(std::string_view by, std::string_view date) {
  VEXA_TRY(std::string who, recordText("by", by));
  if (who.empty()) return httpError(400, "by is required: the name or role of the person answering");
  VEXA_CHECK(checkDay("date", date));
  return std::make_pair(std::move(who), std::string(date));
}

Written setTopicStatus(const std::string& root, const std::string& topic, std::string_view body) {
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> status;
    VEXA_CHECK(decodeBody(body, "{status: active|settled|parked}", {{"status", &status}}));
    const auto& words = topicStatuses();
    if (!status || std::find(words.begin(), words.end(), *status) == words.end()) {
      return httpError(400, Sprintf("status must be one of %s", text::Join(words, ", ")));
    }
    VEXA_TRY(textFile f, topicRecordFile(root, topic, {"topic.md"}));
    long at = -1;
    for (size_t i = 0; i < f.lines.size(); ++i) {
      std::string_view t = lineText(f.lines[i]);
      if (text::TrimSpace(t).starts_with("## ")) break;
      if (RE2::PartialMatch(t, write_rules_impl::statusValue())) {
        at = static_cast<long>(i);
        break;
      }
    }
    if (at < 0) {
      return httpError(409, Sprintf("topic '%s' has no **Status** field in its header", topic));
    }
    std::string& element = f.lines[static_cast<size_t>(at)];
    const bool cr = element.ends_with('\r');
    std::string t(lineText(element));
    RE2::GlobalReplace(&t, write_rules_impl::statusValue(), "\\1" + *status + "\\3");
    element = t + (cr ? "\r" : "");
    records::Lines plainLines;
    for (const std::string& l : f.lines) plainLines.emplace_back(lineText(l));
    if (records::readTopicHeader(plainLines).Status != *status) {
      return httpError(400, "the status would not read back as written");
    }
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    VEXA_TRY(DiscoveryData d, loadDiscovery(root));
    auto it = d.byID.find(topic);
    if (it == d.byID.end()) return httpError(404, Sprintf("no topic '%s'", topic));
    json::Writer w;
    WriteJSON(w, summary(d, d.topics[it->second]));
    VEXA_TRY(std::string text, w.Finish());
    return value(std::move(text));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

Result<std::string> readWriteBody(const httpx::Request& r) {
  return write_rules_impl::readBody(r);
}

Routed discoveryWrite(API& api, const RouteCall& call) {
  if (Routed routed = topicWrites(api, call)) return routed;
  const auto& p = call.parts;
  const std::string& m = call.request.method;
  const bool topicPath = p.size() >= 3 && p[0] == "discovery" && p[1] == "topics";
  // A file already replaced is reported even when a later step failed, so the journal never
  // misses a change that is on disk.
  auto journal = [&](const std::string& label, const Written& w, bool refresh) {
    if (!w.paths.empty() && api.opts.Wrote) api.opts.Wrote(call.project, label, w.paths);
    if (refresh && w.answer.ok()) api.refreshDocs(call.project, label, w.paths);
  };
  if (m == "POST" && p.size() == 2 && p[0] == "discovery" && p[1] == "check-link") {
    auto body = write_rules_impl::readBody(call.request);
    if (!body.ok()) return Result<Value>(body.error());
    return checkLink(*body);
  }
  if (m == "POST" && topicPath && p.size() == 5 && p[3] == "materials" && p[4] == "upload") {
    std::lock_guard<WriteLock> lock(api.mu);
    Written w = uploadMaterial(call.request, call.root, p[2]);
    journal("Material attached", w, false);
    return std::move(w.answer);
  }
  std::string label;
  std::function<Written(std::string_view body)> handler;
  if (m == "POST" && topicPath && p.size() == 4 && p[3] == "notes") {
    label = "Note added";
    handler = [&](std::string_view body) { return addNote(call.root, p[2], body); };
  }
  if (m == "POST" && topicPath && p.size() == 4 && p[3] == "materials") {
    label = "Material added";
    handler = [&](std::string_view body) { return addMaterial(call.root, p[2], body); };
  }
  if (m == "PATCH" && topicPath && p.size() == 5 && p[3] == "materials") {
    label = "Material status set";
    handler = [&](std::string_view body) {
      return setMaterialStatus(call.root, p[2], p[4], body);
    };
  }
  if (m == "DELETE" && topicPath && p.size() == 5 && p[3] == "materials") {
    label = "Material removed";
    handler = [&](std::string_view) { return deleteMaterial(call.request, call.root, p[2], p[4]); };
  }
  if (m == "PATCH" && topicPath && p.size() == 3) {
    label = "Topic status set";
    handler = [&](std::string_view body) { return setTopicStatus(call.root, p[2], body); };
  }
  if (auto r = reviewWriteRoute(call); r && !handler) {
    label = r->label;
    handler = std::move(r->handler);
  }
  if (!handler) return std::nullopt;
  auto body = write_rules_impl::readBody(call.request);
  if (!body.ok()) return Result<Value>(body.error());
  std::lock_guard<WriteLock> lock(api.mu);
  Written w = handler(*body);
  journal(label, w, true);
  return std::move(w.answer);
}

}  // namespace vexa::companion::specify
