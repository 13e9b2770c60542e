// The check table and its rules.
#include "internal/companion/experiments/needs.h"

#include <algorithm>
#include <map>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"

namespace vexa::companion::experiments {

namespace {

struct Entry {
  std::string label;
  CheckFunc fn;
};

const ModelOption* Find(const std::vector<ModelOption>& list, const std::string& value) {
  for (const auto& o : list) {
    if (o.value == value) return &o;
  }
  return nullptr;
}

// Every rule that reads does so first: a failed read answers before anything else is looked
// at, a missing candidate included.
CheckAnswer CandidateRegistered(const Context& ctx, Reads& r, const catalogue::Check&,
                                const Subject& s) {
  auto trained = r.Trained(ctx, s);
  if (!trained.ok()) return unread(trained.error());
  if (s.Candidate.empty()) return {"unmet", "Choose a candidate"};
  const ModelOption* m = Find(*trained, s.Candidate);
  if (!m) return {"unmet", s.Candidate + " is not in Registry for " + s.UseCase};
  if (m->detail.empty()) return {"met", m->value};
  return {"met", m->value + ", " + m->detail};
}

CheckAnswer CandidatePriced(const Context& ctx, Reads& r, const catalogue::Check&,
                            const Subject& s) {
  auto priced = r.Priced(ctx, s);
  if (!priced.ok()) return unread(priced.error());
  if (s.Candidate.empty()) return {"unmet", "Choose a candidate"};
  const ModelOption* m = Find(*priced, s.Candidate);
  if (!m) return {"unmet", s.Candidate + " has no price"};
  if (m->detail.empty() || m->detail == "priced") {
    return {"met", s.Candidate + " is in the price catalogue"};
  }
  return {"met", s.Candidate + " is priced at " + m->detail};
}

CheckAnswer UseCaseVolume(const Context& ctx, Reads& r, const catalogue::Check& c,
                          const Subject& s) {
  auto calls = r.Volume(ctx, s, c.days);
  if (!calls.ok()) return unread(calls.error());
  std::string t = Sprintf("%d calls in %d days", *calls, c.days);
  if (*calls >= c.calls) return {"met", t};
  return {"unmet", Sprintf("%s, %d needed", t, c.calls)};
}

CheckAnswer HeaderSeen(const Context& ctx, Reads& r, const catalogue::Check&, const Subject& s) {
  if (s.Segment && !s.Segment->header.empty()) {
    const std::string& header = s.Segment->header;
    auto values = r.HeaderValues(ctx, s, header);
    if (!values.ok()) return unread(values.error());
    if (values->empty()) return {"unmet", header + " has not been seen"};
    const std::string& want = s.Segment->value;
    if (!want.empty() && std::find(values->begin(), values->end(), want) == values->end()) {
      return {"unmet", header + " has not been seen as " + want};
    }
    return {"met", header + ": " + text::Join(*values, ", ")};
  }
  auto headers = r.Headers(ctx, s);
  if (!headers.ok()) return unread(headers.error());
  if (headers->empty()) return {"unmet", "No header has been seen in this use case's traffic"};
  std::vector<std::string> parts;
  for (const auto& h : *headers) {
    parts.push_back(h.detail.empty() ? h.value : h.value + ": " + h.detail);
  }
  return {"met", text::Join(parts, "; ")};
}

CheckAnswer GatewaySplits(const Context&, Reads&, const catalogue::Check&, const Subject& s) {
  if (s.Splits) return {"met", "The gateway applies the serving policy's shares"};
  return {"unmet", "The gateway does not split traffic yet"};
}

CheckAnswer CapturedTraffic(const Context& ctx, Reads& r, const catalogue::Check&,
                            const Subject& s) {
  if (s.UseCase.empty()) return {"n/a", ""};
  auto n = r.Captured(ctx, s);
  if (!n.ok()) return unread(n.error());
  if (*n == 0) return {"unmet", "No recorded requests"};
  return {"met", "For Evaluate"};
}

const std::map<std::string, Entry>& checks() {
  static const std::map<std::string, Entry> table = {
      {"candidate-registered", {"Candidate in Registry", CandidateRegistered}},
      {"candidate-priced", {"Candidate priced", CandidatePriced}},
      {"use-case-volume", {"Use case has traffic", UseCaseVolume}},
      {"header-seen", {"Header seen in traffic", HeaderSeen}},
      {"gateway-splits", {"Gateway applies splits", GatewaySplits}},
      {"captured-traffic", {"Captured traffic", CapturedTraffic}},
  };
  return table;
}

}  // namespace

const std::vector<std::string>& CheckIDs() {
  static const std::vector<std::string> ids = [] {
    std::vector<std::string> out;
    for (const auto& [id, entry] : checks()) out.push_back(id);
    return out;  // the map's order is byte order
  }();
  return ids;
}

CheckAnswer unread(const Error& err) {
  if (Is(err, kErrNotRead)) return {"unmet", "Not read in this release"};
  return {"unmet", "Could not be read: " + err.message()};
}

std::vector<Need> RunNeeds(const Context& ctx, Reads& reads,
                           const std::vector<catalogue::Check>& entries, const Subject& subject) {
  std::vector<Need> out;
  for (const auto& e : entries) {
    auto it = checks().find(e.check);
    if (it == checks().end()) {
      out.push_back({e.check, e.check, "unmet", "Unknown check"});
      continue;
    }
    CheckAnswer a = it->second.fn(ctx, reads, e, subject);
    out.push_back({e.check, it->second.label, std::move(a.state), std::move(a.detail)});
  }
  return out;
}

std::string NeedJSON(const Need& n) {
  json::Writer w;
  w.BeginObject().Key("id").String(n.id).Key("label").String(n.label).Key("state")
      .String(n.state).Key("detail").String(n.detail).EndObject();
  return w.Finish().value_or("");
}

}  // namespace vexa::companion::experiments
