// Answering a topic's wishes (provide one with a material, or decline it with a reason),
// skipping the market scan while none has run, and the write frame of these routes, of topic
// creation and of understanding responses.
#include <sys/stat.h>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/multipart.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/companion/specify/views_json.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {

Written provideWanted(const httpx::Request& r, const std::string& root, const std::string& topic,
                      const std::string& wish) {
  auto media = parseMediaType(r.header.Get("Content-Type"));
  if (media && media->type == "multipart/form-data") {
    return uploadMaterial(r, root, topic, wish);
  }
  Written out;
  auto body = readWriteBody(r);
  if (!body.ok()) {
    out.answer = body.error();
    return out;
  }
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> kind, name, location, note, by, date;
    std::optional<std::vector<std::string>> feeds;
    VEXA_CHECK(decodeBody(*body, "{kind, name, location, note, feeds, by, date}",
                          {{"kind", &kind},
                           {"name", &name},
                           {"location", &location},
                           {"note", &note},
                           {"feeds", nullptr, &feeds},
                           {"by", &by},
                           {"date", &date}}));
    VEXA_TRY(materialInput m,
             checkMaterial(false, kind.value_or(""), name.value_or(""), location.value_or(""),
                           note.value_or(""), feeds.value_or(std::vector<std::string>{}), ""));
    VEXA_TRY(auto who, answerer(by.value_or(""), date.value_or("")));
    VEXA_TRY(TopicCode tc, topicCode(root, topic));
    VEXA_TRY(textFile f, inputFile(root, topic, tc, "Materials"));
    m.Fulfils = wish;
    VEXA_TRY(records::MaterialRecord rec,
             appendMaterial(f, tc.folder, tc.code, who.first, who.second, m));
    VEXA_CHECK(setWanted(f, wish, "provided", {}));
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    json::Writer w;
    WriteJSON(w, materialView(root, topic, rec));
    VEXA_TRY(std::string json, w.Finish());
    return created(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

std::optional<WantedView> wantedAfter(const std::string& root, const std::string& topic,
                                      const std::string& wish) {
  auto d = loadDiscovery(root);
  if (!d.ok()) return std::nullopt;
  auto t = d->byID.find(topic);
  if (t == d->byID.end()) return std::nullopt;
  for (WantedView& v : sourcesView(*d, d->topics[t->second]).wanted) {
    if (v.id == wish) return std::move(v);
  }
  return std::nullopt;
}

Written declineWanted(const std::string& root, const std::string& topic, const std::string& wish,
                      std::string_view body) {
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> reasonIn, by, date;
    VEXA_CHECK(decodeBody(body, "{reason, by, date}",
                          {{"reason", &reasonIn}, {"by", &by}, {"date", &date}}));
    VEXA_TRY(std::string reason, recordText("reason", reasonIn.value_or("")));
    if (reason.empty()) return httpError(400, "reason is required: why the wish is declined");
    VEXA_TRY(auto who, answerer(by.value_or(""), date.value_or("")));
    VEXA_TRY(textFile f, topicRecordFile(root, topic, {"materials.md"}));
    VEXA_CHECK(setWanted(f, wish, "declined",
                         {{"reason", reason}, {"declined-by", who.first},
                          {"declined-on", who.second}}));
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    auto v = wantedAfter(root, topic, wish);
    if (!v) return value("null");
    json::Writer w;
    WriteJSON(w, *v);
    VEXA_TRY(std::string json, w.Finish());
    return value(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

Written skipScan(const std::string& root, const std::string& topic, std::string_view body) {
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> by, date;
    VEXA_CHECK(decodeBody(body, "{by, date}", {{"by", &by}, {"date", &date}}));
    VEXA_TRY(auto who, answerer(by.value_or(""), date.value_or("")));
    VEXA_TRY(textFile f, topicRecordFile(root, topic, {"topic.md"}));
    const std::string folder = f.path.substr(0, f.path.rfind('/'));
    struct stat st {};
    if (::lstat((folder + "/scan.md").c_str(), &st) == 0) {
      return httpError(409, Sprintf("discovery/%s/scan.md exists: the market scan has run", topic));
    }
    auto plainLines = [&] {
      records::Lines lines;
      for (const std::string& l : f.lines) lines.emplace_back(lineText(l));
      return lines;
    };
    records::StartRecord start = records::ReadStart(plainLines());
    if (!start.Scan.empty()) {
      return httpError(409, Sprintf("the topic's scan is already recorded as %s", start.Scan));
    }
    start.Scan = "skipped";
    start.SkippedBy = who.first;
    start.SkippedOn = who.second;
    setStartLine(f, start);
    if (records::ReadStart(plainLines()).Scan != "skipped") {
      return httpError(400, "the scan choice would not read back as written");
    }
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    json::Writer w;
    w.BeginObject().Key("scan").String("skipped");
    w.Key("skippedBy").String(who.first).Key("skippedOn").String(who.second).EndObject();
    VEXA_TRY(std::string json, w.Finish());
    return value(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

Routed topicWrites(API& api, const RouteCall& call) {
  const auto& p = call.parts;
  if (call.request.method != "POST" || p.size() < 2 || p[0] != "discovery" || p[1] != "topics") {
    return std::nullopt;
  }
  // As every discovery write: paths on disk are reported even when a later step failed.
  auto journal = [&](const std::string& label, const Written& w) {
    if (!w.paths.empty() && api.opts.Wrote) api.opts.Wrote(call.project, label, w.paths);
    if (w.answer.ok()) api.refreshDocs(call.project, label, w.paths);
  };
  if (p.size() == 6 && p[3] == "wanted" && p[5] == "provide") {
    std::lock_guard<WriteLock> lock(api.mu);
    Written w = provideWanted(call.request, call.root, p[2], p[4]);
    journal("Wish provided", w);
    return std::move(w.answer);
  }
  std::string label;
  std::function<Written(std::string_view body)> handler;
  if (p.size() == 6 && p[3] == "wanted" && p[5] == "decline") {
    label = "Wish declined";
    handler = [&](std::string_view body) { return declineWanted(call.root, p[2], p[4], body); };
  } else if (p.size() == 5 && p[3] == "scan" && p[4] == "skip") {
    label = "Scan skipped";
    handler = [&](std::string_view body) { return skipScan(call.root, p[2], body); };
  } else if (p.size() == 6 && p[3] == "understanding" && p[5] == "respond") {
    label = "Understanding answered";
    handler = [&](std::string_view body) { return respond(call.root, p[2], p[4], body); };
  } else if (p.size() == 2) {
    label = "Topic created";
    handler = [&](std::string_view body) { return createTopic(call.root, body); };
  } else {
    return std::nullopt;
  }
  auto body = readWriteBody(call.request);
  if (!body.ok()) return Result<Value>(body.error());
  std::lock_guard<WriteLock> lock(api.mu);
  Written w = handler(*body);
  journal(label, w);
  return std::move(w.answer);
}

}  // namespace vexa::companion::specify
