#include "internal/companion/specify/follow_related.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/record/follow.h"
#include "internal/record/store/event.h"

namespace vexa::companion::specify {
namespace follow_impl {

// The latest search when it is current: not older than the follow's authorisation.
std::optional<FollowResult> current(API& a, const std::string& dir, const record::Derived& d) {
  if (!a.opts.Follow || !d.follow) return std::nullopt;
  std::optional<FollowResult> latest = a.opts.Follow->Latest(dir, d.summary.id);
  if (!latest) return std::nullopt;
  auto at = ParseRFC3339(latest->at);
  if (!at.ok() || *at < d.follow->authorizedAt) return std::nullopt;
  return latest;
}

struct Choice {
  makeup::Assessment assessment;
  std::optional<makeup::Release> release;
};

std::optional<makeup::Release> releaseOf(const nlohmann::json& r) {
  if (!r.is_object()) return std::nullopt;
  makeup::Release out;
  if (auto g = r.find("generation"); g != r.end() && g->is_number_integer()) out.generation = g->get<int64_t>();
  if (auto i = r.find("image"); i != r.end() && i->is_string()) out.image = i->get<std::string>();
  if (auto s = r.find("digest"); s != r.end() && s->is_string()) out.digest = s->get<std::string>();
  if (auto s = r.find("started"); s != r.end() && s->is_string()) {
    if (auto t = ParseRFC3339(s->get<std::string>()); t.ok()) out.started = *t;
  }
  if (auto s = r.find("settled"); s != r.end() && s->is_boolean()) out.settled = s->get<bool>();
  return out;
}

// The candidate of the latest current search with that service and region.
std::optional<Choice> chosen(const ideaCall& c, const std::string& service, const std::string& region) {
  auto latest = current(*c.a, c.dir, *c.idea);
  if (!latest) return std::nullopt;
  auto search = nlohmann::json::parse(latest->searchJSON, nullptr, false);
  if (!search.is_object()) return std::nullopt;
  const nlohmann::json* list = nullptr;
  if (auto m = search.find("matches"); m != search.end() && m->is_array() && !m->empty()) {
    list = &*m;
  } else if (auto r = search.find("read"); r != search.end() && r->is_array()) {
    list = &*r;
  }
  if (list == nullptr) return std::nullopt;
  for (const auto& cand : *list) {
    if (!cand.is_object()) continue;
    const std::string s = cand.value("service", ""), rg = cand.value("region", "");
    if (s != service || rg != region) continue;
    Choice out{makeup::Assessment{s, rg, cand.dump()}, std::nullopt};
    if (auto rel = search.find("releases"); rel != search.end() && rel->is_object()) {
      if (auto one = rel->find(region + "/" + service); one != rel->end()) out.release = releaseOf(*one);
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace follow_impl

std::optional<std::string> connected(API& a) {
  if (!a.opts.Follow) return std::nullopt;
  return a.opts.Follow->Connected();
}

Result<Value> ideaFollow(API& a, const std::string& project, const std::string& dir,
                         const std::string& idea) {
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::Derived d, find(a, project, dir, idea, src));
  if (!d.follow) {
    return httpError(404, Sprintf("idea %s was not handed over, so it is not followed", idea));
  }
  std::string out = "{\"follow\":" + d.follow->JSON() + ",\"environment\":";
  out += src.Environment ? nlohmann::json(*src.Environment).dump() : "null";
  out += ",\"search\":";
  if (auto latest = follow_impl::current(a, dir, d)) {
    out += "{\"at\":" + nlohmann::json(latest->at).dump() + ",\"environment\":" +
           nlohmann::json(latest->environment).dump() + ",\"search\":" + latest->searchJSON + "}";
  } else {
    out += "null";
  }
  return value(out + "}");
}

IdeaResult answerFollow(ideaCall& c) {
  std::optional<std::string> answer, service, region;
  std::string_view body = c.body.empty() ? std::string_view("{}") : std::string_view(c.body);
  if (auto d = decodeBody(body, "{answer, service, region}",
                          {{"answer", &answer}, {"service", &service}, {"region", &region}});
      !d.ok()) {
    return IdeaResult{d.error(), {}};
  }
  record::FollowAnswer fa;
  fa.answer = answer.value_or("");
  fa.service = service.value_or("");
  fa.region = region.value_or("");
  fa.by = c.by;
  if (fa.answer == "choose") {
    auto pick = follow_impl::chosen(c, fa.service, fa.region);
    if (!pick) {
      return IdeaResult{httpError(400, Sprintf("service %s in region %s is not one the latest "
                                               "search offers",
                                               fa.service, fa.region)),
                        {}};
    }
    fa.assessment = pick->assessment;
    fa.release = pick->release;
  }
  const std::string& id = c.idea->summary.id;
  auto event = record::AnswerFollow(c.dir, id, c.now, fa);
  if (!event.ok()) return IdeaResult{event.error(), {}};
  auto ev = record::store::encodeEvent(*event);
  if (!ev.ok()) return IdeaResult{ev.error(), {}};
  return IdeaResult{value("{\"event\":" + *ev + "}"), {recordPath(id)}};
}

// ---- Related ideas and start choices.

namespace related_impl {

const std::set<std::string>& stopWords() {
  static const std::set<std::string> words = {
      "a",    "an",    "and",  "are",   "as",   "at",    "be",   "by",   "can",  "do",   "for",
      "from", "has",   "have", "how",   "i",    "in",    "into", "is",   "it",   "its",  "let",
      "me",   "my",    "not",  "of",    "on",   "or",    "our",  "s",    "so",   "that", "the",
      "their", "them", "they", "this",  "to",   "us",    "was",  "we",   "were", "what", "when",
      "where", "which", "who", "why",   "will", "with",  "you",  "your"};
  return words;
}

}  // namespace related_impl

std::set<std::string> contentWords(std::string_view text) {
  std::string s;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == 's') {
      ++i;
      continue;
    }
    s += text[i];
  }
  s = text::ToLower(s);
  std::set<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    auto word = [&](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'); };
    while (i < s.size() && !word(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && word(s[i])) ++i;
    if (i > start) {
      std::string w = s.substr(start, i - start);
      if (!related_impl::stopWords().count(w)) out.insert(std::move(w));
    }
  }
  return out;
}

Result<Value> related(API& a, const std::string& dir, const std::string& words) {
  const std::set<std::string> query = contentWords(words);
  if (query.empty()) return value(R"({"related":[]})");
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::List list, derive(a, dir, src));
  struct Kept {
    const record::Derived* d;
    double score;
  };
  std::vector<Kept> kept;
  const size_t need = std::min<size_t>(query.size(), 2);
  for (const record::Derived& d : list.All) {
    if (d.summary.state == "dropped") continue;
    const std::set<std::string> own = contentWords(d.summary.title + " " + d.Words);
    size_t shared = 0;
    for (const std::string& w : query) shared += own.count(w);
    if (shared < need) continue;
    const double score =
        static_cast<double>(static_cast<int64_t>(static_cast<double>(shared) /
                                                     static_cast<double>(query.size()) * 100 + 0.5)) /
        100;
    kept.push_back({&d, score});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) { return x.score > y.score; });
  if (kept.size() > 5) kept.resize(5);
  json::Writer w;
  w.BeginObject().Key("related").BeginArray();
  for (const Kept& k : kept) {
    const record::Summary& s = k.d->summary;
    w.BeginObject().Key("id").String(s.id).Key("title").String(s.title).Key("at").String(s.at);
    w.Key("method");
    if (s.method.empty()) {
      w.Null();
    } else {
      w.String(s.method);
    }
    w.Key("state").String(s.state).Key("score").Double(k.score).EndObject();
  }
  w.EndArray().EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

bool startedAfter(const record::Summary& a, const record::Summary& b) {
  const bool da = !a.damaged.empty(), db = !b.damaged.empty();
  if (da != db) return da;
  if (da) return a.id > b.id;
  if (a.createdAt != b.createdAt) return a.createdAt > b.createdAt;
  return a.id > b.id;
}

Result<Value> startChoices(API& a, const std::string& dir) {
  VEXA_TRY(record::Sources src, a.sources(dir));
  VEXA_TRY(record::List list, derive(a, dir, src));
  std::vector<record::Summary> ideas = list.ideas;
  std::stable_sort(ideas.begin(), ideas.end(), startedAfter);
  std::string basis = ideas.empty() ? "no-idea" : "no-idea-with-choices";
  std::optional<std::string> from;
  std::string lane = "vexa";
  std::vector<std::pair<std::string, std::string>> skipped;
  bool more = false;
  for (const record::Summary& s : ideas) {
    if (s.damaged.empty() && !s.lane.empty()) {
      basis = "last-idea";
      from = s.id;
      lane = s.lane;
      break;
    }
    const char* why = !s.damaged.empty() ? "unreadable" : s.derived ? "derived" : "no-lane";
    if (skipped.size() < 5) {
      skipped.emplace_back(s.id, why);
    } else {
      more = true;
    }
  }
  json::Writer w;
  w.BeginObject().Key("basis").String(basis).Key("from");
  if (from) {
    w.String(*from);
  } else {
    w.Null();
  }
  w.Key("lane").String(lane).Key("skipped").BeginArray();
  for (const auto& [id, why] : skipped) {
    w.BeginObject().Key("id").String(id).Key("why").String(why).EndObject();
  }
  w.EndArray().Key("skippedMore").Bool(more).EndObject();
  VEXA_TRY(std::string text, w.Finish());
  return value(std::move(text));
}

}  // namespace vexa::companion::specify
