// The experience standard, the project's own rules, the topics' experience records and their
// questions, and the experience requirements of specs.
#include "internal/companion/specify/experience_api.h"

#include <re2/re2.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/conditions.h"
#include "internal/companion/specify/conditions_resolved.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/json_body.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/experience/experience.h"
#include "internal/exitconditions/resolved.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/ideas.h"
#include "internal/record/store/event.h"
#include "internal/record/store/refusal.h"
#include "internal/records/lines.h"
#include "internal/secrets/secrets.h"
#include "internal/specreq/specreq.h"

namespace vexa::companion::specify {
namespace experience_impl {

namespace xp = experience;

constexpr std::string_view kFile = ".vexa/experience.yaml";

std::string day(std::chrono::system_clock::time_point t) {
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t)).substr(0, 10);
}

Result<xp::Policy> policyOf(API& a, const std::string& root) {
  auto p = a.policy ? a.policy(root) : xp::PolicyOnDisk(root);
  if (!p.ok()) return experienceError(p.error());
  return std::move(p).value();
}

Result<xp::Standard> standard(API& a, const std::string& root) {
  VEXA_TRY(xp::Policy p, policyOf(a, root));
  auto s = xp::Load(root, p);
  if (!s.ok()) return experienceError(s.error());
  return std::move(s).value();
}

Value json(json::Writer& w, int status = 200) {
  auto text = w.Finish();
  Value v;
  v.status = status;
  v.json = text.ok() ? *text : R"({"error":"the answer could not be written"})";
  return v;
}

template <typename Fill>
Value object(Fill fill, int status = 200) {
  json::Writer w;
  w.BeginObject();
  fill(w);
  w.EndObject();
  return json(w, status);
}

// A rule's check points at a condition; how that condition is verified, none when the project
// has no such condition.
Result<std::optional<Verification>> conditionVerification(const std::string& root,
                                                          const std::string& id) {
  VEXA_TRY(conditions_impl::Resolved r, projectConditions(root));
  const exitconditions::ResolvedCondition* c = r.find(id);
  if (c == nullptr) return std::optional<Verification>();
  VEXA_TRY(auto cites, testCitations(root, {id}));
  auto it = cites.find(id);
  return std::optional<Verification>(
      verificationOf(it == cites.end() ? std::vector<std::string>{} : it->second, *c));
}

Result<Value> openRule(API& a, const std::string& root, const std::string& id) {
  VEXA_TRY(xp::Standard s, standard(a, root));
  std::optional<xp::Rule> rule = s.Find(id);
  if (!rule) return httpError(404, Sprintf("no experience rule %s", id));
  std::string setIn = s.project.file;
  if (rule->set_by == xp::kCompany) {
    setIn = s.company.source ? *s.company.source : s.company.policy.value_or("");
  }
  std::optional<Verification> verification;
  if (rule->check && rule->check->applies) {
    auto found = conditionVerification(root, rule->check->condition);
    if (!found.ok()) return found.error();
    verification = std::move(found).value();
  }
  return object([&](json::Writer& w) {
    w.Key("rule");
    xp::WriteRule(w, *rule);
    w.Key("setIn").String(setIn);
    w.Key("changeable").Bool(rule->set_by == xp::kProject);
    w.Key("verification");
    if (verification) {
      w.BeginObject().Key("method").String(verification->method);
      w.Key("detail").String(verification->detail).EndObject();
    } else {
      w.Null();
    }
  });
}

using Change = std::function<Result<xp::Rule>(const std::string&, const xp::Policy&, xp::Input)>;

Result<Value> writeRule(API& a, const RouteCall& call, std::string_view label, const Change& change,
                        bool add) {
  VEXA_TRY(std::string body, readWriteBody(call.request));
  std::optional<std::string> part, text, group;
  VEXA_CHECK(decodeBody(body, "{part, rule, group}",
                        {{"part", &part}, {"rule", &text}, {"group", &group}}));
  if (text && secrets::Matches(*text)) {
    return httpError(400, "the rule looks like it holds a secret; secrets are not recorded");
  }
  if (group && secrets::Matches(*group)) {
    return httpError(400, "the group looks like it holds a secret; secrets are not recorded");
  }
  VEXA_TRY(xp::Policy p, policyOf(a, call.root));
  std::lock_guard<WriteLock> lock(a.mu);
  xp::Input in{part.value_or(""), text.value_or(""), group.value_or("")};
  auto rule = change(call.root, p, std::move(in));
  if (!rule.ok()) return experienceError(rule.error());
  if (a.opts.Wrote) a.opts.Wrote(call.project, std::string(label), {std::string(kFile)});
  return object(
      [&](json::Writer& w) {
        w.Key("rule");
        xp::WriteRule(w, *rule);
        w.Key("file").String(kFile);
      },
      add ? 201 : 200);
}

Result<Value> removeRule(API& a, const RouteCall& call, const std::string& id) {
  VEXA_TRY(xp::Policy p, policyOf(a, call.root));
  std::lock_guard<WriteLock> lock(a.mu);
  auto done = xp::Remove(call.root, p, id);
  if (!done.ok()) return experienceError(done.error());
  if (a.opts.Wrote) a.opts.Wrote(call.project, "Experience rule removed", {std::string(kFile)});
  return object([&](json::Writer& w) {
    w.Key("file").String(kFile);
    w.Key("removed").String(id);
  });
}

// The lines of a file, CRLF read as LF; none when it cannot be read.
std::vector<std::string> readLines(const std::string& path) {
  return records::readLines(path).value_or(records::Lines{});
}

std::string specFile(const std::string& root, const SpecData& spec) {
  return spec.specPath.starts_with('/') ? spec.specPath : root + "/" + spec.specPath;
}

Result<Value> ideaExperience(API& a, const std::string& root, const std::string& topic) {
  VEXA_TRY(std::string folder, topicFolder(root, topic));
  (void)folder;
  VEXA_TRY(xp::Standard s, standard(a, root));
  auto view = xp::Idea(root, topic, s);
  if (!view.ok()) return experienceError(view.error());
  VEXA_TRY(DiscoveryData d, loadDiscovery(root));
  SpecViews views(d);
  for (const SpecData& spec : d.specs) {
    std::vector<std::string> topics = views.specSummary(spec).topics;
    if (std::find(topics.begin(), topics.end(), topic) == topics.end()) continue;
    for (const auto& req : specreq::Experience(readLines(specFile(root, spec)))) {
      for (xp::AppliedRule& applied : view->applies) {
        if (applied.rule.id == req.Rule) {
          applied.answered_by.push_back({spec.spec.ID, req.ID});
        }
      }
    }
  }
  json::Writer w;
  xp::WriteIdeaView(w, *view);
  return json(w);
}

// One idea of the topic waiting on the question.
struct askedWait {
  record::Derived idea;
  record::Wait wait;
};
struct WaitLeft {
  std::string idea, wait, message;
};

Result<std::vector<askedWait>> waitsOn(API& a, const std::string& root, const std::string& topic,
                                       const std::string& question, const std::string& leaveOut) {
  VEXA_TRY(record::Sources src, a.sources(root));
  VEXA_TRY(record::List list, derive(a, root, src));
  std::vector<askedWait> out;
  for (record::Derived& d : list.All) {
    const std::string& state = d.summary.state;
    if (d.summary.topic != topic || d.summary.id == leaveOut || state == "dropped" ||
        state == "shipped") {
      continue;
    }
    for (const record::Wait& wait : d.Waits) {
      bool asked = false;
      for (const record::Visit& v : d.Visits) {
        for (const record::Run& run : v.Runs) {
          if (run.id == wait.ref && run.experienceQuestion == question) asked = true;
        }
      }
      if (asked) out.push_back({d, wait});
    }
  }
  return out;
}

record::store::Event answeredEvent(std::chrono::system_clock::time_point at,
                                   const record::store::Person& by, const std::string& ref,
                                   const std::string& note) {
  record::store::Event e;
  e.at = at;
  e.by = by;
  e.kind = "answered";
  e.what = ref;
  e.note = note;
  return e;
}

Result<record::store::Event> answerOne(API& a, const std::string& root, const std::string& idea,
                                       const std::string& station, const record::store::Event& e) {
  if (a.answer) return a.answer(root, idea, station, e);
  return record::Answer(root, idea, station, e);
}

// Answers each wait in order; a failure is listed and the rest go on.
std::vector<std::string> answerWaitsOn(API& a, const std::string& root,
                                       const std::vector<askedWait>& waits,
                                       std::chrono::system_clock::time_point at,
                                       const record::store::Person& by, const std::string& answer,
                                       std::vector<WaitLeft>& problems) {
  std::vector<std::string> paths;
  for (const askedWait& w : waits) {
    record::store::Event e = answeredEvent(std::chrono::floor<std::chrono::seconds>(at), by,
                                           w.wait.ref, records::Plain(answer));
    auto done = answerOne(a, root, w.idea.summary.id, w.wait.station, e);
    if (!done.ok()) {
      problems.push_back({w.idea.summary.id, w.wait.id, done.error().message()});
    } else {
      paths.push_back(recordPath(w.idea.summary.id));
    }
  }
  return paths;
}

void writeProblems(json::Writer& w, const std::vector<WaitLeft>& problems) {
  w.Key("problems").BeginArray();
  for (const WaitLeft& p : problems) {
    w.BeginObject().Key("idea").String(p.idea).Key("wait").String(p.wait);
    w.Key("message").String(p.message).EndObject();
  }
  w.EndArray();
}

Result<Value> settleQuestion(API& a, const RouteCall& call, const std::string& topic,
                             const std::string& question) {
  VEXA_TRY(std::string body, readWriteBody(call.request));
  const Error refused = httpError(400, "body must be {answer | useRecommendation, proposed}");
  auto doc = parseBounded(body.empty() ? std::string_view("{}") : std::string_view(body));
  if (!doc || (!doc->is_object() && !doc->is_null())) return refused;
  xp::Settlement s;
  if (doc->is_object()) {
    for (auto it = doc->begin(); it != doc->end(); ++it) {
      const auto& v = it.value();
      if (v.is_null()) continue;
      if (it.key() == "answer" || it.key() == "proposed") {
        if (!v.is_string()) return refused;
        (it.key() == "answer" ? s.answer : s.proposed) = v.get<std::string>();
      } else if (it.key() == "useRecommendation") {
        if (!v.is_boolean()) return refused;
        s.use_recommendation = v.get<bool>();
      }
    }
  }
  if (secrets::Matches(s.answer)) {
    return httpError(400, "the answer looks like it holds a secret; secrets are not recorded");
  }
  VEXA_TRY(std::string folder, topicFolder(call.root, topic));
  (void)folder;
  std::optional<record::store::Person> by = viewer(a, call.root);
  if (!by) {
    return record::store::Refuse(409, "", "the console knows no one to record the answer as",
                                 "log in with vexa auth login, or set git's user.email");
  }
  s.by = by->login;
  s.date = day(a.now());
  xp::Policy p;
  if (!text::TrimSpace(s.proposed).empty()) {
    auto located = policyOf(a, call.root);
    if (!located.ok()) return located.error();
    p = std::move(located).value();
  }

  std::lock_guard<WriteLock> lock(a.mu);
  VEXA_TRY(std::vector<askedWait> waits, waitsOn(a, call.root, topic, question, ""));
  auto settled = xp::Settle(call.root, p, topic, question, s);
  if (!settled.ok()) return experienceError(settled.error());
  const std::string file = xp::IdeaFile(topic);
  std::vector<WaitLeft> problems;
  std::string answer = settled->settled ? settled->settled->answer : s.answer;
  std::vector<std::string> paths =
      answerWaitsOn(a, call.root, waits, a.now(), *by, answer, problems);
  paths.insert(paths.begin(), file);
  if (a.opts.Wrote) a.opts.Wrote(call.project, "Experience question settled", paths);
  return object([&](json::Writer& w) {
    w.Key("question");
    xp::WriteQuestionView(w, *settled);
    w.Key("file").String(file);
    writeProblems(w, problems);
  });
}

// "XR-<n>" requirements of a spec laid against the standard and the topics' records.
Result<Value> specExperience(API& a, const std::string& root, const std::string& id) {
  VEXA_TRY(DiscoveryData d, loadDiscovery(root));
  const SpecData* spec = nullptr;
  for (const SpecData& one : d.specs) {
    if (one.spec.ID == id) spec = &one;
  }
  if (spec == nullptr) return httpError(404, Sprintf("no spec '%s'", id));
  VEXA_TRY(xp::Standard s, standard(a, root));
  SpecViews views(d);
  std::vector<std::string> topics = views.specSummary(*spec).topics;
  std::vector<xp::Problem> problems;
  std::map<std::string, std::vector<xp::AppliedRule>> applied;
  for (const std::string& topic : topics) {
    auto view = xp::Idea(root, topic, s);
    if (!view.ok()) {
      problems.push_back({std::string(xp::kIdea), xp::IdeaFile(topic), 0, view.error().message()});
      continue;
    }
    problems.insert(problems.end(), view->problems.begin(), view->problems.end());
    for (const xp::AppliedRule& r : view->applies) applied[r.rule.id].push_back(r);
  }
  static const RE2 kRuleID("^[A-Za-z0-9][A-Za-z0-9._-]{0,63}$");
  json::Writer w;
  w.BeginObject().Key("spec").String(id).Key("topics").BeginArray();
  for (const std::string& t : topics) w.String(t);
  w.EndArray().Key("requirements").BeginArray();
  for (const auto& req : specreq::Experience(readLines(specFile(root, *spec)))) {
    std::optional<xp::Rule> rule;
    if (!req.Rule.empty()) rule = s.Find(req.Rule);
    std::optional<std::string> problem;
    if (req.Rule.empty()) {
      problem = Sprintf("%s names no rule of the experience standard", req.ID);
    } else if (!RE2::FullMatch(req.Rule, kRuleID)) {
      problem = Sprintf("%s: %s is not one rule's id", req.ID, Quote(req.Rule));
    } else if (!rule) {
      problem = Sprintf("%s: %s is not in the standard", req.ID, req.Rule);
    }
    std::vector<std::string> screens;
    bool all = false;
    if (!req.Rule.empty()) {
      for (const xp::AppliedRule& r : applied[req.Rule]) {
        for (const std::string& sc : r.screens) {
          if (std::find(screens.begin(), screens.end(), sc) == screens.end()) screens.push_back(sc);
        }
        all = all || r.all_screens;
      }
    }
    w.BeginObject().Key("id").String(req.ID).Key("text").String(req.Text).Key("ruleId");
    req.Rule.empty() ? w.Null() : w.String(req.Rule);
    w.Key("rule");
    rule ? xp::WriteRule(w, *rule) : void(w.Null());
    w.Key("screens").BeginArray();
    for (const std::string& sc : screens) w.String(sc);
    w.EndArray().Key("allScreens").Bool(all).Key("problem");
    problem ? w.String(*problem) : w.Null();
    w.EndObject();
  }
  w.EndArray().Key("problems").BeginArray();
  for (const xp::Problem& p : problems) xp::WriteProblem(w, p);
  w.EndArray().EndObject();
  return json(w);
}

Result<Value> ideaChosenExperience(API& a, const RouteCall& call, const std::string& idea) {
  VEXA_TRY(record::Sources src, a.sources(call.root));
  VEXA_TRY(record::Derived d, find(a, call.project, call.root, idea, src));
  std::optional<std::string_view> stored;
  if (d.idea && !d.idea->experienceJSON.empty()) stored = d.idea->experienceJSON;
  VEXA_TRY(xp::Policy p, policyOf(a, call.root));
  auto s = xp::ForIdea(call.root, p.path, p.url, p.fetched_at, stored);
  if (!s.ok()) return experienceError(s.error());
  json::Writer w;
  xp::WriteIdeaStandard(w, *s);
  return json(w);
}

Result<Value> deriving(API& a, const std::string& root) {
  VEXA_TRY(record::Sources src, a.sources(root));
  VEXA_TRY(record::List list, derive(a, root, src));
  struct Row {
    const record::Derived* idea;
    xp::Derive derive;
  };
  std::vector<Row> rows;
  std::vector<std::pair<std::string, std::string>> problems;
  for (const record::Derived& d : list.All) {
    if (!d.idea || d.summary.state == "shipped" || d.summary.state == "dropped") continue;
    std::optional<std::string_view> stored;
    if (!d.idea->experienceJSON.empty()) stored = d.idea->experienceJSON;
    auto [choice, problem] = xp::Recorded(stored);
    if (problem) {
      problems.emplace_back(d.summary.id, problem->message);
    } else if (choice && choice->derive) {
      rows.push_back({&d, *choice->derive});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
    return x.idea->summary.createdAt < y.idea->summary.createdAt;
  });
  return object([&](json::Writer& w) {
    w.Key("ideas").BeginArray();
    for (const Row& r : rows) {
      w.BeginObject().Key("id").String(r.idea->summary.id);
      w.Key("title").String(r.idea->summary.title);
      w.Key("source").String(r.derive.source).Key("at").String(r.derive.at).EndObject();
    }
    w.EndArray().Key("problems").BeginArray();
    for (const auto& [idea, message] : problems) {
      w.BeginObject().Key("idea").String(idea).Key("message").String(message).EndObject();
    }
    w.EndArray();
  });
}

// The message of the innermost error that still carries the refusal.
std::string refusalMessage(const Error& err) {
  const xp::RefusalDetail* found = xp::AsRefusal(err);
  Error cur = err;
  for (auto next = cur.cause(); next && xp::AsRefusal(*next) == found; next = cur.cause()) {
    cur = *next;
  }
  return cur.message();
}

}  // namespace experience_impl

using namespace experience_impl;

Error experienceError(const Error& err) {
  if (const auto* s = xp::AsSourceError(err)) {
    return httpError(s->source == xp::kCompany ? 503 : 422, err.message());
  }
  if (const auto* r = xp::AsRefusal(err)) {
    int status = 500;
    switch (r->reason) {
      case xp::Reason::kInvalid: status = 400; break;
      case xp::Reason::kNoRule: status = 404; break;
      case xp::Reason::kCompanyRule: status = 409; break;
      case xp::Reason::kLimit: status = 409; break;
      case xp::Reason::kNoQuestion: status = 404; break;
    }
    return httpError(status, refusalMessage(err));
  }
  return err;
}

Routed experienceRoute(API& a, const RouteCall& call) {
  const auto& p = call.parts;
  if (p.size() < 2 || p[0] != "design" || p[1] != "experience") return std::nullopt;
  const std::string& m = call.request.method;
  if (p.size() == 2 && m == "GET") {
    auto s = standard(a, call.root);
    if (!s.ok()) return Result<Value>(s.error());
    json::Writer w;
    xp::WriteStandard(w, *s);
    return Result<Value>(experience_impl::json(w));
  }
  if (p.size() == 3 && p[2] == "deriving" && m == "GET") return deriving(a, call.root);
  if (p.size() >= 3 && p[2] == "rules") {
    if (p.size() == 3 && m == "POST") {
      return writeRule(a, call, "Experience rule added",
                       [](const std::string& root, const xp::Policy& pol, xp::Input in) {
                         return xp::Add(root, pol, std::move(in));
                       },
                       true);
    }
    if (p.size() == 4) {
      const std::string id = p[3];
      if (m == "GET") return openRule(a, call.root, id);
      if (m == "PUT") {
        return writeRule(a, call, "Experience rule changed",
                         [id](const std::string& root, const xp::Policy& pol, xp::Input in) {
                           return xp::Edit(root, pol, id, std::move(in));
                         },
                         false);
      }
      if (m == "DELETE") return removeRule(a, call, id);
    }
  }
  return Result<Value>(httpError(404, "not found"));
}

Routed stationExperienceRoute(API& a, const RouteCall& call) {
  const auto& p = call.parts;
  const std::string& m = call.request.method;
  if (p.size() >= 4 && p[0] == "discovery" && p[1] == "topics" && p[3] == "experience") {
    if (p.size() == 4 && m == "GET") return ideaExperience(a, call.root, p[2]);
    if (p.size() == 7 && m == "POST" && p[4] == "questions" && p[6] == "settle") {
      return settleQuestion(a, call, p[2], p[5]);
    }
    return std::nullopt;
  }
  if (p.size() == 3 && p[0] == "specs" && p[2] == "experience" && m == "GET") {
    return specExperience(a, call.root, p[1]);
  }
  if (p.size() == 3 && p[0] == "ideas" && p[2] == "experience" && m == "GET") {
    return ideaChosenExperience(a, call, p[1]);
  }
  return std::nullopt;
}

IdeaResult answerAsked(ideaCall& c, const record::Wait& wait, const std::string& question,
                       const std::string& answer) {
  const std::string topic = c.idea ? c.idea->summary.topic : "";
  const std::string idea = c.idea ? c.idea->summary.id : "";
  auto waits = waitsOn(*c.a, c.dir, topic, question, idea);
  if (!waits.ok()) return {waits.error(), {}};
  const std::string file = xp::IdeaFile(topic);
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(c.dir, ec);
  if (ec) return {Error(Sprintf("%s: %s", c.dir, ec.message())), {}};
  const std::string path = (real / file).string();
  std::string before;
  if (auto bytes = fsutil::ReadFile(path); bytes.ok()) {
    before = std::move(bytes).value();
  } else if (!IsNotExist(bytes.error())) {
    return {bytes.error(), {}};
  }
  xp::Settlement s;
  s.answer = answer;
  s.by = c.by.login;
  s.date = day(c.now);
  auto settled = xp::Settle(c.dir, xp::Policy{}, topic, question, s);
  if (!settled.ok()) return {experienceError(settled.error()), {}};
  record::store::Event e = answeredEvent(c.now, c.by, wait.ref, answer);
  auto recorded = answerOne(*c.a, c.dir, idea, wait.station, e);
  if (!recorded.ok()) {
    auto restored = fsutil::WriteAtomic(path, before, 0644);
    if (restored.ok()) return {recorded.error(), {}};
    // The file did change: the console is told so, and so is the person.
    if (c.a->opts.Wrote) c.a->opts.Wrote(c.project, "Experience question settled", {file});
    const std::string suffix = Sprintf("; %s stays settled, since it could not be put back: %s",
                                       file, restored.error().message());
    const Error& err = recorded.error();
    if (const auto* r = record::store::AsRecordError(err)) {
      return {record::store::Refuse(r->Status, r->Kind, r->Msg + suffix, r->Remedy), {}};
    }
    return {Error::Make(err.message() + suffix, &err), {}};
  }
  std::vector<WaitLeft> problems;
  std::vector<std::string> others =
      answerWaitsOn(*c.a, c.dir, *waits, c.now, c.by, answer, problems);
  auto summary = summaryOf(c, idea);
  if (!summary.ok()) return {summary.error(), {}};
  auto ev = record::store::encodeEvent(*recorded);
  if (!ev.ok()) return {ev.error(), {}};
  json::Writer w;
  w.BeginObject().Key("event").Raw(*ev).Key("idea");
  summary->Write(w);
  writeProblems(w, problems);
  w.EndObject();
  std::vector<std::string> paths = {recordPath(idea), file};
  paths.insert(paths.end(), others.begin(), others.end());
  return {experience_impl::json(w), paths};
}

Result<std::optional<xp::Choice>> experienceChoice(API& a, const std::string& root,
                                                   std::optional<std::string_view> raw) {
  if (!raw || text::TrimSpace(*raw) == "null") return std::optional<xp::Choice>();
  auto choice = xp::NewChoice(*raw, root);
  if (!choice.ok()) return experienceError(choice.error());
  if (choice->derive) {
    VEXA_TRY(xp::Standard s, standard(a, root));
    if (s.checked.total > 0) {
      return httpError(409, Sprintf("the company and the project have %d experience rules; a "
                                    "standard is derived only where none is set",
                                    s.checked.total));
    }
  }
  return std::optional<xp::Choice>(std::move(choice).value());
}

}  // namespace vexa::companion::specify
