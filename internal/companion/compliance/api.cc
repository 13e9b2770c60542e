// The routes of the compliance status: the status at a moment, the timeline of a range and
// the history of one control, each read afresh from the hooks on every request.
#include "internal/companion/compliance/compliance.h"

#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/companion/compliance/rules.h"
#include "internal/companion/verdicts/ledger.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::compliance {
namespace api_impl {

constexpr int64_t kDay = 86400;
constexpr int64_t kMaxSteps = 1100;

Error failed(int status, std::string msg) { return jsonhttp::MakeStatusError(status, std::move(msg)); }

json::Writer writer() {
  json::WriteOptions o = json::Compact();
  o.escape_html = false;
  return json::Writer(o);
}

struct Counts {
  int64_t satisfied = 0, failing = 0, unresolved = 0, stale = 0, noEvidence = 0, waived = 0, total = 0;
  void add(const std::string& status) {
    if (status == "satisfied") ++satisfied;
    if (status == "failing") ++failing;
    if (status == "unresolved") ++unresolved;
    if (status == "stale") ++stale;
    if (status == "no-evidence") ++noEvidence;
    if (status == "waived") ++waived;
    ++total;
  }
  void write(json::Writer& w) const {
    w.BeginObject().Key("satisfied").Int(satisfied).Key("failing").Int(failing).Key("unresolved").Int(unresolved);
    w.Key("stale").Int(stale).Key("noEvidence").Int(noEvidence).Key("waived").Int(waived).Key("total").Int(total);
    w.EndObject();
  }
};

struct ProgramCounts {
  int64_t noEvidenceSource = 0, exception = 0, expired = 0;
  void add(const std::string& reading) {
    if (reading == "no-evidence-source") ++noEvidenceSource;
    if (reading == "exception") ++exception;
    if (reading == "expired") ++expired;
  }
};

int statusOrder(const std::string& status) {
  static const std::map<std::string, int> order = {{"failing", 0},     {"unresolved", 1}, {"stale", 2},
                                                   {"no-evidence", 3}, {"satisfied", 4},  {"waived", 5}};
  auto it = order.find(status);
  return it == order.end() ? 6 : it->second;
}

std::string sentence(const Counts& c) {
  if (c.satisfied + c.waived == c.total) return "Compliant: every control is satisfied or waived.";
  std::vector<std::string> parts;
  const std::pair<int64_t, const char*> named[] = {
      {c.failing, "failing"}, {c.unresolved, "unresolved"}, {c.stale, "stale"}, {c.noEvidence, "with no evidence"}};
  for (const auto& [n, word] : named) {
    if (n > 0) parts.push_back(Sprintf("%d %s", n, word));
  }
  return "Not compliant: " + text::Join(parts, ", ") + ".";
}

void writeOrigin(json::Writer& w, const policies::SignedBundle& b) {
  w.BeginObject().Key("kind").String(b.Origin);
  if (b.Restores != 0) w.Key("restores").Int(b.Restores);
  w.EndObject();
}

void writeBundle(json::Writer& w, const version& v) {
  const policies::SignedBundle& b = *v.bundle;
  w.BeginObject().Key("version").Int(b.Version).Key("digest").String(b.Digest);
  w.Key("createdAt").String(moment(ToUnixTime(b.CreatedAt))).Key("simulated").Bool(b.Simulated).Key("origin");
  writeOrigin(w, b);
  if (!v.refused.empty()) w.Key("refused").String(v.refused);
  if (b.Program) {
    w.Key("program").BeginObject().Key("id").String(b.Program->ID).Key("name").String(b.Program->Name);
    w.Key("number").Int(b.Program->Number).Key("cycle").Int(b.Program->Cycle);
    w.Key("fingerprint").String(b.Fingerprint).EndObject();
  }
  w.EndObject();
}

void writeProgram(json::Writer& w, const Program& p) {
  w.BeginObject().Key("id").String(p.id).Key("name").String(p.name).Key("member").String(p.member);
  if (p.moved) {
    w.Key("moved").BeginObject().Key("from").BeginObject();
    w.Key("id").String(p.moved->from.id).Key("name").String(p.moved->from.name).EndObject();
    w.Key("at").String(FormatRFC3339Nano(p.moved->at)).EndObject();
  }
  if (p.beingImplemented) {
    const BeingImplemented& b = *p.beingImplemented;
    w.Key("beingImplemented").BeginObject().Key("number").Int(b.number).Key("cycle").Int(b.cycle);
    w.Key("fingerprint").String(b.fingerprint).Key("controls").Int(b.controls);
    w.Key("bundleSigned").String(FormatRFC3339Nano(b.bundleSigned)).EndObject();
  }
  w.EndObject();
}

// One control of the bundle in force, as the status answer lists it.
Result<std::string> report(const control& c, const ledger& l, UnixTime t, const status& st,
                           const std::string& programReading, const std::optional<Exception>& exception) {
  json::Writer w = writer();
  const policies::ContractRow& row = *c.row;
  w.BeginObject().Key("rowId").String(row.RowID).Key("name").String(row.Name).Key("mechanism").String(row.Mechanism);
  w.Key("provenance").String(row.Provenance).Key("decision").String(row.Decision);
  w.Key("status").String(st.status).Key("effectiveSince").String(moment(c.since));
  if (st.decider) {
    const verdicts::Verdict& d = *st.decider->v;
    w.Key("freshness").BeginObject().Key("window").String(st.applied.text).Key("source").String(st.source);
    w.Key("environment").String(d.environment).EndObject();
    if (st.status == "stale") {
      w.Key("freshUntil").Null().Key("staleSince").String(moment(st.freshUntil));
    } else {
      w.Key("freshUntil").String(moment(st.freshUntil)).Key("staleSince").Null();
    }
    w.Key("evidence").BeginObject().Key("verdictId").String(d.verdictId).Key("environment").String(d.environment);
    w.Key("observedAt").String(d.observedAt).Key("conclusion").String(d.conclusion);
    w.Key("source").String(d.source.kind).Key("reason").String(d.reason.text).EndObject();
  } else {
    w.Key("freshness").Null().Key("freshUntil").Null().Key("staleSince").Null().Key("evidence").Null();
  }
  std::map<std::string, const verdicts::Verdict*> latest;
  const std::vector<observation> seen = evidence(c, l, t);
  for (auto it = seen.rbegin(); it != seen.rend(); ++it) latest.emplace(it->v->environment, it->v);
  w.Key("latestByEnvironment").BeginObject();
  for (const std::string& env : verdicts::environments()) {
    w.Key(env);
    auto found = latest.find(env);
    if (found == latest.end()) {
      w.Null();
      continue;
    }
    const verdicts::Verdict& v = *found->second;
    w.BeginObject().Key("verdictId").String(v.verdictId).Key("observedAt").String(v.observedAt);
    w.Key("conclusion").String(v.conclusion).EndObject();
  }
  w.EndObject();
  if (!programReading.empty()) w.Key("programStatus").String(programReading);
  if (exception) {
    w.Key("exception").BeginObject().Key("id").String(exception->id).Key("expires").String(exception->expires);
    w.Key("signedWith").String(exception->signedWith).Key("acceptedBy").String(exception->acceptedBy);
    w.Key("acceptedAt").String(moment(exception->acceptedAt)).EndObject();
  }
  w.EndObject();
  return w.Finish();
}

// The status of a project at a moment, ready to be completed with its program and written.
struct Answer {
  std::string asOf;
  const version* bundle = nullptr;
  std::string sentence;
  Counts counts;
  std::map<std::string, int64_t> decidedBy;
  std::vector<std::string> controls;  // encoded, in answer order
  std::optional<ProgramCounts> programCounts;
  std::optional<Program> program;
  std::string programProblem;

  bool compliant() const { return bundle != nullptr && bundle->refused.empty() && counts.satisfied + counts.waived == counts.total; }

  Result<std::string> encode() const {
    json::Writer w = writer();
    w.BeginObject().Key("asOf").String(asOf).Key("bundle");
    if (bundle == nullptr) {
      w.Null();
    } else {
      writeBundle(w, *bundle);
    }
    w.Key("compliant").Bool(compliant()).Key("sentence").String(sentence).Key("counts");
    counts.write(w);
    w.Key("decidedBy").BeginObject();
    for (const auto& [env, n] : decidedBy) w.Key(env).Int(n);
    w.EndObject().Key("controls").BeginArray();
    for (const auto& c : controls) w.Raw(c);
    w.EndArray();
    if (programCounts) {
      w.Key("programCounts").BeginObject().Key("noEvidenceSource").Int(programCounts->noEvidenceSource);
      w.Key("exception").Int(programCounts->exception).Key("expired").Int(programCounts->expired).EndObject();
    }
    if (program) {
      w.Key("program");
      writeProgram(w, *program);
    }
    if (!programProblem.empty()) w.Key("programProblem").String(programProblem);
    w.EndObject();
    return w.Finish();
  }
};

Result<Answer> answerAt(const chain& ch, const ledger& l, UnixTime t) {
  Answer a;
  a.asOf = moment(t);
  for (const std::string& env : verdicts::environments()) a.decidedBy[env] = 0;
  a.bundle = ch.inForce(t);
  if (a.bundle == nullptr) {
    a.sentence = "Not compliant: no signed bundle was in force.";
    return a;
  }
  const version& v = *a.bundle;
  if (!v.refused.empty()) {
    a.sentence = "Not compliant: " + v.refused + ".";
    return a;
  }
  if (v.bundle->Program) a.programCounts = ProgramCounts{};
  struct listed {
    int rank;
    std::string name, rowId, text;
  };
  std::vector<listed> rows;
  for (const control& c : v.controls) {
    status st = statusAt(c, l, t);
    if (st.decider) ++a.decidedBy[st.decider->v->environment];
    auto [after, programReading, exception] = programStatus(v, c, std::move(st), t);
    if (a.programCounts) a.programCounts->add(programReading);
    // A control without a source of evidence is listed but counted nowhere.
    if (programReading != "no-evidence-source") a.counts.add(after.status);
    VEXA_TRY(std::string text, report(c, l, t, after, programReading, exception));
    rows.push_back({statusOrder(after.status), text::ToLower(c.row->Name), c.row->RowID, std::move(text)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const listed& x, const listed& y) {
    if (x.rank != y.rank) return x.rank < y.rank;
    if (x.name != y.name) return x.name < y.name;
    return x.rowId < y.rowId;
  });
  for (auto& r : rows) a.controls.push_back(std::move(r.text));
  a.sentence = sentence(a.counts);
  if (a.programCounts && a.programCounts->noEvidenceSource > 0) {
    if (a.programCounts->noEvidenceSource == 1) {
      a.sentence += " 1 control has no evidence source.";
    } else {
      a.sentence += Sprintf(" %d controls have no evidence source.", a.programCounts->noEvidenceSource);
    }
  }
  return a;
}

// The program of a live answer, without what the chain already shows.
void withProgram(const Options& opts, const Context& ctx, const std::string& project, const chain& ch, Answer* a) {
  auto got = opts.Program(ctx, project);
  if (!got.ok()) {
    a->programProblem = got.error().message();
    return;
  }
  if (!*got) return;
  Program p = **got;
  for (const version& v : ch.versions) {
    const policies::SignedBundle& b = *v.bundle;
    if (p.beingImplemented && p.beingImplemented->fingerprint == b.Fingerprint) p.beingImplemented.reset();
    if (p.moved && b.Program && b.Program->ID == p.id && !(ToUnixTime(b.CreatedAt) < p.moved->at)) p.moved.reset();
  }
  a->program = std::move(p);
}

struct bucket {
  UnixTime from, at;
};

std::vector<bucket> buckets(UnixTime from, UnixTime to, const std::string& step) {
  const int64_t length = step == "week" ? 7 : 1;
  int64_t day = DayNumber(from);
  if (step == "week") {
    const int64_t weekday = ((day + 4) % 7 + 7) % 7;  // 1970-01-01 was a Thursday; Sunday is 0
    day -= (weekday + 6) % 7;
  }
  std::vector<bucket> out;
  UnixTime start{day * kDay, 0};
  while (!(to < start)) {
    const UnixTime end = AddTime(start, length * kDay, -1);
    bucket b;
    b.from = start < from ? from : start;
    b.at = to < end ? to : end;
    if (b.at < b.from) b.at = b.from;
    out.push_back(b);
    start = AddTime(end, 0, 1);
  }
  return out;
}

Counts countsAt(const version& v, const ledger& l, UnixTime t) {
  Counts c;
  for (const control& ctl : v.controls) {
    auto [st, programReading, exception] = programStatus(v, ctl, statusAt(ctl, l, t), t);
    if (programReading != "no-evidence-source") c.add(st.status);
  }
  return c;
}

Result<std::string> timelineOf(const chain& ch, const ledger& l, UnixTime from, const std::string& step, UnixTime to) {
  json::Writer w = writer();
  w.BeginObject().Key("points").BeginArray();
  for (const bucket& b : buckets(from, to, step)) {
    w.BeginObject().Key("at").String(moment(b.at)).Key("version");
    const version* v = ch.inForce(b.at);
    Counts c;
    if (v == nullptr) {
      w.Null();
    } else {
      w.Int(v->bundle->Version);
      if (!v->refused.empty()) w.Key("refused").Bool(true);
      if (v->refused.empty()) c = countsAt(*v, l, b.at);
    }
    w.Key("counts");
    c.write(w);
    w.EndObject();
  }
  w.EndArray().Key("signings").BeginArray();
  for (const version& v : ch.versions) {
    const UnixTime created = ToUnixTime(v.bundle->CreatedAt);
    if (v.unlisted || created < from || to < created) continue;
    const policies::SignedBundle& b = *v.bundle;
    w.BeginObject().Key("at").String(moment(created)).Key("version").Int(b.Version).Key("origin");
    writeOrigin(w, b);
    w.Key("added").Int(static_cast<int64_t>(b.Added.size())).Key("changed").Int(static_cast<int64_t>(b.Changed.size()));
    w.Key("removed").Int(static_cast<int64_t>(b.Removed.size())).Key("carried").Int(b.Carried);
    w.Key("simulated").Bool(b.Simulated);
    if (!v.refused.empty()) w.Key("refused").String(v.refused);
    w.EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

struct Segment {
  std::string from, to, status;
  std::optional<int64_t> version;
  std::optional<std::string> verdictId;

  bool continues(const Segment& previous) const {
    return status == previous.status && version == previous.version && verdictId == previous.verdictId;
  }
};

Result<std::string> historyOf(const chain& ch, const ledger& l, const std::string& rowId, UnixTime from, UnixTime to,
                              const std::string& step) {
  const std::vector<bucket> steps = buckets(from, to, step);
  std::vector<Segment> segments;
  for (size_t i = 0; i < steps.size(); ++i) {
    Segment s{moment(steps[i].from), moment(i + 1 < steps.size() ? steps[i + 1].from : to), "absent", std::nullopt,
              std::nullopt};
    if (const version* v = ch.inForce(steps[i].at)) {
      s.version = v->bundle->Version;
      if (!v->refused.empty()) {
        s.status = "refused";
      } else if (const control* c = v->find(rowId)) {
        auto [st, programReading, exception] = programStatus(*v, *c, statusAt(*c, l, steps[i].at), steps[i].at);
        s.status = st.status;
        if (st.decider) s.verdictId = st.decider->v->verdictId;
      }
    }
    if (!segments.empty() && s.continues(segments.back())) {
      segments.back().to = s.to;
    } else {
      segments.push_back(std::move(s));
    }
  }
  const std::vector<policies::Tenure> spans = ch.refusedSpans();
  json::Writer w = writer();
  w.BeginObject().Key("rowId").String(rowId).Key("segments").BeginArray();
  for (const Segment& s : segments) {
    w.BeginObject().Key("from").String(s.from).Key("to").String(s.to).Key("status").String(s.status).Key("version");
    if (s.version) {
      w.Int(*s.version);
    } else {
      w.Null();
    }
    w.Key("verdictId");
    if (s.verdictId) {
      w.String(*s.verdictId);
    } else {
      w.Null();
    }
    w.EndObject();
  }
  w.EndArray().Key("verdicts").BeginArray();
  for (const observation& o : l.between(rowId, from, to)) {
    const auto at = ClampToClock(o.at.instant);
    const bool aside = std::any_of(spans.begin(), spans.end(), [&](const policies::Tenure& t) { return t.Holds(at); });
    w.BeginObject().Key("verdictId").String(o.v->verdictId).Key("environment").String(o.v->environment);
    w.Key("observedAt").String(o.v->observedAt).Key("conclusion").String(o.v->conclusion);
    w.Key("setAside").Bool(aside).EndObject();
  }
  w.EndArray().EndObject();
  return w.Finish();
}

enum class shape { kStatus, kTimeline, kHistory };

}  // namespace api_impl

API::API(Options opts) : now([] { return std::chrono::system_clock::now(); }), opts_(std::move(opts)) {}

void API::ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r) const {
  if (!jsonhttp::Allow(w, r, {"GET"})) return;
  auto got = dispatch(Context::Background(), r);
  if (!got.ok()) {
    jsonhttp::Fail(w, got.error());
    return;
  }
  jsonhttp::SendEncoded(w, 200, got);
}

Result<std::string> API::dispatch(const Context& ctx, const httpx::Request& r) const {
  namespace ai = api_impl;
  std::string_view trimmed = r.path;
  while (!trimmed.empty() && trimmed.front() == '/') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  const std::vector<std::string> parts = text::Split(trimmed, "/");
  if (parts.size() < 2 || parts[0] != "compliance" || parts[1].empty()) return ai::failed(404, "not found");
  ai::shape shape;
  if (parts.size() == 2) {
    shape = ai::shape::kStatus;
  } else if (parts.size() == 3 && parts[2] == "timeline") {
    shape = ai::shape::kTimeline;
  } else if (parts.size() == 5 && parts[2] == "controls" && !parts[3].empty() && parts[4] == "history") {
    shape = ai::shape::kHistory;
  } else {
    return ai::failed(404, "not found");
  }
  const std::string& project = parts[1];
  const UnixTime nowAt = ToUnixTime(std::chrono::floor<std::chrono::seconds>(now()));
  const url::Values query = url::ParseQueryLenient(r.raw_query);
  auto value = [&](const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  VEXA_TRY(auto at, verdicts::ParseBound("at", value("at"), true));
  VEXA_TRY(auto from, verdicts::ParseBound("from", value("from"), false));
  VEXA_TRY(auto to, verdicts::ParseBound("to", value("to"), true));
  std::string step = value("step");
  if (!step.empty() && step != "day" && step != "week") {
    return ai::failed(400, Sprintf("step must be day or week, not %q", step));
  }
  std::vector<policies::SignedBundle> bundles;
  if (opts_.Chain) {
    VEXA_TRY(auto got, opts_.Chain(project));
    if (!got.second) return ai::failed(404, Sprintf("no project '%s'", project));
    bundles = std::move(got.first);
  }
  std::vector<verdicts::Verdict> recorded;
  if (opts_.Verdicts) {
    VEXA_TRY(auto got, opts_.Verdicts(project));
    recorded = std::move(got.first);
  }
  chain ch = newChain(bundles, ClampToClock(nowAt));
  ch.refusing();
  const ledger l = newLedger(recorded);

  if (shape == ai::shape::kStatus) {
    if (at) {
      VEXA_TRY(ai::Answer a, ai::answerAt(ch, l, *at));
      return a.encode();
    }
    VEXA_TRY(ai::Answer a, ai::answerAt(ch, l, nowAt));
    if (opts_.Program) ai::withProgram(opts_, ctx, project, ch, &a);
    return a.encode();
  }
  const UnixTime end = to ? *to : nowAt;
  UnixTime start = end;
  if (from) {
    start = *from;
  } else {
    for (const version& v : ch.versions) {
      if (!v.tenure || v.tenure->From == std::chrono::system_clock::time_point{}) continue;
      const UnixTime first = ToUnixTime(v.tenure->From);
      if (first < end) start = first;
      break;
    }
  }
  if (end < start) return ai::failed(400, "from must not be later than to");
  const __int128 span = NanosBetween(start, end);
  constexpr __int128 kDayNanos = static_cast<__int128>(ai::kDay) * 1000000000;
  if (step.empty()) step = span <= 120 * kDayNanos ? "day" : "week";
  const __int128 stepNanos = (step == "week" ? 7 : 1) * kDayNanos;
  const __int128 n = span / stepNanos + 1;
  if (n > ai::kMaxSteps) {
    return ai::failed(400, Sprintf("from %s to %s is %d %ss, more than the %d a range may have", moment(start),
                                   moment(end), static_cast<int64_t>(n), step, ai::kMaxSteps));
  }
  if (shape == ai::shape::kTimeline) return ai::timelineOf(ch, l, start, step, end);
  return ai::historyOf(ch, l, parts[3], start, end, step);
}

}  // namespace vexa::companion::compliance
