// The JSON forms of the derived idea records, and the checks that read a derived idea.
#include "internal/record/derived.h"

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/record/store/codec_detail.h"
#include "internal/record/store/refusal.h"

namespace vexa::record {
namespace derived_impl {

namespace c = store::codec;

// A damaged idea's creation time, or a source's that gave none, is the zero time.
using c::TimeText;

void WriteProject(json::Writer& w, const store::Project& p) {
  w.BeginObject();
  if (p.kind == "new") {
    w.Key("kind").String("new").Key("name").String(p.name);
    c::WriteText(w, "movedTo", p.movedTo);
  } else {
    w.Key("kind").String("extends");
  }
  w.EndObject();
}

void WriteCounts(json::Writer& w, const Counts& c) {
  w.BeginObject()
      .Key("inMotion").Int(c.inMotion)
      .Key("needs").Int(c.needs)
      .Key("running").Int(c.running)
      .Key("with").Int(c.with)
      .Key("shipped").Int(c.shipped)
      .EndObject();
}

}  // namespace derived_impl

const std::vector<std::string>& Methods() {
  static const std::vector<std::string> kMethods = {"Research", "Landscape", "Concepts", "System",
                                                    "Experience", "Mock", "Confirm"};
  return kMethods;
}

void WriteWait(json::Writer& w, const Wait& wait) {
  w.BeginObject()
      .Key("id").String(wait.id)
      .Key("kind").String(wait.kind)
      .Key("station").String(wait.station)
      .Key("who").String(wait.who)
      .Key("title").String(wait.title)
      .Key("detail").String(wait.detail)
      .Key("ref").String(wait.ref)
      .Key("since").String(derived_impl::TimeText(wait.since));
  store::codec::WriteStrings(w, "answers", wait.answers.value_or(std::vector<std::string>{}));
  WriteQuestionOptions(w, wait.options);
  w.EndObject();
}

void Summary::Write(json::Writer& w) const {
  using namespace derived_impl;
  w.BeginObject();
  w.Key("id").String(id).Key("title").String(title).Key("derived").Bool(derived);
  w.Key("project");
  WriteProject(w, project);
  w.Key("owner");
  c::WritePerson(w, owner);
  c::WriteTextOrNull(w, "topic", topic);
  c::WriteTextOrNull(w, "spec", spec);
  c::WriteTextOrNull(w, "lane", lane);
  w.Key("limitUsd");
  c::WriteOptionalNumber(w, limitUsd);
  w.Key("advance").String(advance);
  w.Key("costUsd");
  if (costCents) {
    w.Double(static_cast<double>(*costCents) / 100.0);
  } else {
    w.Null();
  }
  w.Key("days").Int(days);
  w.Key("createdAt").String(TimeText(createdAt));
  w.Key("at").String(at);
  c::WriteTextOrNull(w, "method", method);
  w.Key("stations").BeginArray();
  for (const auto& s : stations) {
    w.BeginObject().Key("station").String(s.station).Key("status").String(s.status);
    c::WriteOptionalTime(w, "endedAt", s.endedAt);
    w.EndObject();
  }
  w.EndArray();
  w.Key("state").String(state);
  c::WriteTextOrNull(w, "shippedAs", shippedAs);
  c::WriteTextOrNull(w, "withWho", withWho);
  w.Key("now").String(now);
  w.Key("waitsOnYou").Int(waitsOnYou);
  w.Key("paused");
  if (paused) {
    w.BeginObject().Key("at").String(FormatRFC3339Nano(paused->at)).Key("by");
    c::WritePerson(w, paused->by);
    w.Key("reason").String(paused->reason);
    c::WriteText(w, "note", paused->note);
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("dropped");
  if (dropped) {
    w.BeginObject().Key("at").String(FormatRFC3339Nano(dropped->at)).Key("by");
    c::WritePerson(w, dropped->by);
    c::WriteText(w, "note", dropped->note);
    w.EndObject();
  } else {
    w.Null();
  }
  c::WriteTextOrNull(w, "followUpOf", followUpOf);
  c::WriteTextOrNull(w, "splitFrom", splitFrom);
  w.Key("decisions").String(decisions);
  w.Key("runLimitMinutes");
  if (runLimitMinutes) {
    w.Int(*runLimitMinutes);
  } else {
    w.Null();
  }
  c::WriteOptionalTime(w, "runStartedAt", runStartedAt);
  if (source) {
    w.Key("source").BeginObject().Key("kind").String(source->kind).Key("program").String(source->program);
    w.Key("finding").String(source->finding).EndObject();
  }
  c::WriteStrings(w, "unpricedModels", unpricedModels);
  w.Key("costUnknown");
  if (unpricedModels.empty()) {
    w.Null();
  } else {
    w.String("part of the cost is unknown: the price catalogue does not price " + text::Join(unpricedModels, ", "));
  }
  c::WriteText(w, "followState", followState);
  if (followWaitsOnYou != 0) w.Key("followWaitsOnYou").Int(followWaitsOnYou);
  c::WriteText(w, "followWith", followWith);
  c::WriteStrings(w, "notRecorded", notRecorded);
  c::WriteText(w, "damaged", damaged);
  c::WriteText(w, "view", view);
  w.EndObject();
}

std::string Summary::JSON() const {
  json::Writer w;
  Write(w);
  return w.Finish().value_or("{}");
}

std::string List::JSON() const {
  json::Writer w;
  w.BeginObject().Key("viewer");
  if (viewer) {
    store::codec::WritePerson(w, *viewer);
  } else {
    w.Null();
  }
  w.Key("ideas").BeginArray();
  for (const auto& s : ideas) s.Write(w);
  w.EndArray();
  w.Key("counts");
  derived_impl::WriteCounts(w, counts);
  w.Key("viewCounts");
  derived_impl::WriteCounts(w, viewCounts);
  w.Key("decisionsPolicy").Raw(decisionsPolicy.JSON());
  w.EndObject();
  return w.Finish().value_or("{}");
}

std::string DiscoverArgs(std::string_view topic, const std::optional<Method>& method) {
  if (!method) return std::string(topic) + " research";
  if (method->current) return std::string(topic) + " " + text::ToLower(*method->current);
  return std::string(topic);
}

std::string StationArgs(const Derived& d, std::string_view command) {
  if (command == "/vexa:ship") return "release";
  if (command == "/vexa:review" || command == "/vexa:conform") return d.spec;
  if (command == "/vexa:specify") return d.Words;
  if (command == "/vexa:discover") {
    std::string topic = d.idea ? d.idea->topic : d.summary.topic;
    return topic.empty() ? "" : DiscoverArgs(topic, d.method);
  }
  return "";
}

Result<void> Writable(const Derived& d, bool pausedAllowed) {
  const Summary& s = d.summary;
  if (s.dropped) return store::Refuse(409, "", Sprintf("idea %s was dropped", s.id));
  if (!s.shippedAs.empty()) {
    return store::Refuse(409, "", Sprintf("idea %s has shipped and is read-only", s.id),
                         "record an observation or start a follow-up idea");
  }
  if (s.paused && !pausedAllowed) {
    return store::Refuse(409, "", Sprintf("idea %s is paused", s.id), "resume the idea first");
  }
  return Ok();
}

Result<void> Blocked(const Derived& d, std::string_view station) {
  int asked = StationIndex(station);
  if (asked < 0) return Ok();
  std::vector<std::string> order;
  std::map<std::string, int> count;
  for (const auto& w : d.Waits) {
    int i = StationIndex(w.station);
    if (w.kind != "question" || i >= asked) continue;
    if (count[w.station]++ == 0) order.push_back(w.station);
  }
  const std::string& lane = d.idea ? d.idea->lane : std::string();
  if (!order.empty()) {
    const std::string& first = order.front();
    int n = count[first];
    return store::Refuse(409, "",
                         Sprintf("%s has %d %s", Capitalised(first), n, n == 1 ? "open question" : "open questions"),
                         Sprintf("answer them on the idea's %s station, then run %s", Capitalised(first),
                                 commandAt(d.Visits, station, d.summary.at, lane)));
  }
  for (const auto& s : d.summary.stations) {
    if (s.status != "stale" || StationIndex(s.station) >= asked) continue;
    return store::Refuse(409, "",
                         Sprintf("%s was sent back past and re-runs before %s", Capitalised(s.station),
                                 Capitalised(station)),
                         "run " + commandAt(d.Visits, s.station, d.summary.at, lane) + " first");
  }
  return Ok();
}

}  // namespace vexa::record
