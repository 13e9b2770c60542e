// Station runs from the console: the checks a start passes (station, command, state, order, an
// open run, the engine, the person's confirmation), the arguments it is given (opening the
// idea's discovery topic for a Discover run), the hand-over to the engine, and the stop.
#include "internal/companion/specify/station_runs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/fsutil/fsutil.h"
#include "internal/record/adopt.h"
#include "internal/record/ideas.h"
#include "internal/record/policy.h"
#include "internal/record/runs.h"
#include "internal/record/store/refusal.h"
#include "internal/record/transcripts.h"
#include "internal/stationtools/stationtools.h"

namespace vexa::companion::specify {
namespace station_runs_impl {

// The words the Discover command reads as its steps, so no topic may be called by them.
constexpr std::array<std::string_view, 6> kSubCommandWords{"research", "landscape", "concepts",
                                                           "system",   "confirm",   "mock"};
// The Discover steps a person names after the topic.
constexpr std::array<std::string_view, 2> kNamedSteps{"experience", "mock"};

// ^[a-z0-9][a-z0-9-]*$
bool topicID(std::string_view id) {
  if (id.empty() || id[0] == '-') return false;
  return std::all_of(id.begin(), id.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
  });
}

bool contains(auto&& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

std::vector<std::string> fields(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

std::string joined(const std::vector<std::string_view>& words, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += words[i];
  }
  return out;
}

IdeaResult refused(Error err) { return IdeaResult{std::move(err), {}}; }

void log(const API& a, const std::string& line) {
  if (a.opts.Logf) a.opts.Logf(line);
}

}  // namespace station_runs_impl

using station_runs_impl::refused;

std::optional<record::Running> openRunAt(const record::Derived& d, std::string_view station) {
  for (const record::Visit& v : d.Visits) {
    if (v.Station != station || v.Superseded()) continue;
    for (const record::Run& r : v.Runs) {
      if (!r.endedAt) return record::Running{v.Station, v.Seq, r};
    }
  }
  return std::nullopt;
}

bool onlyConfirmLeft(const record::Derived& d) {
  if (d.summary.at != "discover") return false;
  if (!d.method || !d.method->current || *d.method->current != "Confirm") return false;
  if (openRunAt(d, "discover")) return false;
  return std::none_of(d.Waits.begin(), d.Waits.end(),
                      [](const record::Wait& w) { return w.station == "discover"; });
}

Result<void> atIdeasStation(const record::Derived& d, std::string_view station,
                            std::string_view command, std::string_view args) {
  using namespace station_runs_impl;
  if (station == d.summary.at) return Ok();
  if (d.next && d.next->station == station) return Ok();
  if (station == "specify" && onlyConfirmLeft(d)) return Ok();
  if (station == "discover" && command == "/vexa:discover") {
    auto words = fields(args);
    if (words.size() == 2 && contains(kNamedSteps, words[1])) return Ok();
  }
  std::string place = d.summary.at;
  if (d.next && d.next->station != d.summary.at) {
    place += ", done, so " + d.next->station + " runs next";
  }
  return record::store::Refuse(
      409, "order",
      Sprintf("idea %s is at %s; the console runs only the idea's station, not %s", d.summary.id,
              place, station),
      Sprintf("a later station runs once the ones before it are done; to go back to an earlier "
              "station, send the idea back with POST ideas/%s/send-back {to, reason}",
              d.summary.id));
}

Result<BegunTopic> beginTopic(ideaCall& c, const std::optional<std::string>& startJSON,
                              const Uploads& uploads) {
  using namespace station_runs_impl;
  const record::Derived& d = *c.idea;
  const std::string id = d.summary.id;
  if (!d.summary.topic.empty()) return BegunTopic{d.summary.topic, {}, [] {}};
  if (!topicID(id) || contains(kSubCommandWords, id)) {
    return httpError(409, Sprintf("idea %s cannot name a discovery topic; start /vexa:discover "
                                  "with a topic name",
                                  id));
  }
  const std::string folder = c.dir + "/discovery/" + id;
  struct stat st {};
  const bool exists = ::lstat(folder.c_str(), &st) == 0;
  if (exists && startJSON) {
    return httpError(409, Sprintf("discovery/%s already exists, so the materials, people and "
                                  "choices of this start have nowhere to go; start the idea "
                                  "without them and add them to that topic",
                                  id));
  }
  VEXA_CHECK(record::SetTopic(c.dir, id, id, c.now, c.by));
  // From here the undo takes back the topic and, once made, the folder this call created.
  auto created = std::make_shared<bool>(false);
  const API* api = c.a;
  const std::string dir = c.dir;
  const record::store::Person by = c.by;
  const auto now = c.now;
  std::function<void()> undo = [api, created, folder, dir, id, by, now] {
    if (*created) {
      if (auto gone = fsutil::RemoveAllNoFollow(folder); !gone.ok()) {
        log(*api, Sprintf("undoing the topic of idea %s: %s", id, gone.error().message()));
      }
    }
    auto idea = record::ReadIdea(dir, id);
    if (idea.ok() && idea->topic == id) {
      if (auto cleared = record::ClearTopic(dir, id, id, now, by); !cleared.ok()) {
        log(*api, Sprintf("undoing the topic of idea %s: %s", id, cleared.error().message()));
      }
    }
  };
  std::vector<std::string> paths;
  if (!exists) {
    nlohmann::ordered_json open = nlohmann::ordered_json::object();
    std::string title = d.summary.title;
    std::replace(title.begin(), title.end(), '|', '-');
    title.erase(std::remove(title.begin(), title.end(), '*'), title.end());
    open["name"] = id;
    open["title"] = title;
    open["idea"] = d.Words;
    open["scope"] = "project";
    open["owner"] = c.by.login;
    open["started"] = FormatRFC3339(c.now).substr(0, 10);
    std::optional<nlohmann::ordered_json> start;
    if (startJSON) {
      start = nlohmann::ordered_json::parse(*startJSON, nullptr, false);
      if (start->is_discarded() || !start->is_object()) {
        undo();
        return Error("the start input is not one JSON object");
      }
    }
    const bool noTrack = !start || !start->contains("track") || !(*start)["track"].is_string() ||
                         (*start)["track"].get<std::string>().empty();
    if (noTrack) {
      open["kind"] = d.summary.project.kind == "new" ? "new" : "extend";
      open["project"] = d.summary.project.name;
    }
    if (start) {
      for (auto it = start->begin(); it != start->end(); ++it) open[it.key()] = it.value();
    }
    Written w = createTopic(c.dir, open.dump(), uploads);
    if (!w.answer.ok()) {
      // createTopic removes its own folder on a late failure; a failure before it made the
      // folder leaves nothing of ours.
      undo();
      return w.answer.error();
    }
    *created = true;
    paths = std::move(w.paths);
  }
  paths.push_back(recordPath(id));
  return BegunTopic{id, std::move(paths), std::move(undo)};
}

IdeaResult runStation(ideaCall& c, const std::string& station) {
  using namespace station_runs_impl;
  std::optional<std::string> command, args, task;
  std::optional<double> ackNumber;
  // 1. The body and its texts.
  std::string_view body = c.body.empty() ? std::string_view("{}") : std::string_view(c.body);
  if (auto d = decodeBody(body, "{command, args, task, acknowledged}",
                          {{"command", &command}, {"args", &args}, {"task", &task}});
      !d.ok()) {
    return refused(d.error());
  }
  bool acknowledged = false;
  {
    auto doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_object() && doc.contains("acknowledged")) {
      const auto& ack = doc["acknowledged"];
      if (!ack.is_boolean() && !ack.is_null()) {
        return refused(httpError(400, "body must be {command, args, task, acknowledged}"));
      }
      acknowledged = ack.is_boolean() && ack.get<bool>();
    }
  }
  if (auto t = plainTexts({{"args", &args}, {"task", &task}}); !t.ok()) return refused(t.error());
  const std::string cmd = command.value_or("");
  const std::string arg = args.value_or("");
  const record::Derived& d = *c.idea;
  const std::string id = d.summary.id;
  // 2. The station.
  const auto& commands = record::stationCommands(station);
  if (commands.empty()) {
    std::vector<std::string_view> all(record::Stations().begin(), record::Stations().end());
    return refused(httpError(
        400, Sprintf("%s is not a station; stations are %s", station, joined(all, ", "))));
  }
  // 3-5. The command, with an analysis away from review allowed late at the idea's station.
  const bool lateAnalysis = cmd == "/vexa:analyze" && station != "review" &&
                            record::StationIndex(station) >= record::StationIndex("tasks");
  if (!contains(commands, cmd) && !lateAnalysis) {
    return refused(httpError(400, Sprintf("%s does not run at %s; %s runs %s", cmd, station,
                                          station, joined(commands, " or "))));
  }
  if (lateAnalysis && station != d.summary.at) {
    return refused(httpError(400, Sprintf("/vexa:analyze runs at %s, where idea %s is, not at %s",
                                          d.summary.at, id, station)));
  }
  // 6-8. The idea's state, its blocks and the station order.
  if (auto w = record::Writable(d, /*pausedAllowed=*/false); !w.ok()) return refused(w.error());
  if (auto b = record::Blocked(d, station); !b.ok()) return refused(b.error());
  if (auto o = atIdeasStation(d, station, cmd, arg); !o.ok()) return refused(o.error());
  // 9. One open run per station.
  if (auto open = openRunAt(d, station)) {
    const std::string& run = open->run.id;
    return refused(record::store::Refuse(
        409, "running", Sprintf("run %s of %s is open at %s", run, open->run.command, station),
        Sprintf("wait for it to end; if its process is gone, stop it with POST "
                "ideas/%s/runs/%s/stop or vexa specify run close --run %s --outcome stopped, "
                "then run %s again",
                id, run, run, cmd)));
  }
  // 10. The engine.
  const Options& o = c.a->opts;
  if (!o.RunStation) {
    return refused(record::store::Refuse(409, "", "this console runs no station commands",
                                         "run " + cmd + " in your coding agent"));
  }
  // 11. A run that is not contained needs the person's confirmation.
  if (!acknowledged) {
    if (o.Unconfirmed) {
      if (auto u = o.Unconfirmed(station, cmd); !u.ok()) return refused(u.error());
    } else {
      std::string_view bare = cmd;
      if (bare.starts_with('/')) bare.remove_prefix(1);
      if (stationtools::Shell(bare)) {
        return refused(record::store::Refuse(
            409, "needs-confirmation",
            Sprintf("The %s run is not contained: it can reach your files, credentials and "
                    "network.",
                    station),
            "start the run again and confirm it"));
      }
    }
  }
  // 12-13. Adoption and the project's mode.
  if (!d.idea) {
    if (auto a = record::AdoptIdea(c.dir, id, c.src, c.by); !a.ok()) return refused(a.error());
  }
  auto enforced = record::Enforced(c.dir, "");
  if (!enforced.ok()) return refused(enforced.error());
  // 14. The arguments, opening the discovery topic for a Discover run without any.
  std::string runArgs = arg;
  std::function<void()> undo = [] {};
  std::vector<std::string> paths;
  if (runArgs.empty()) {
    if (station == "discover" && cmd == "/vexa:discover") {
      auto begun = beginTopic(c);
      if (!begun.ok()) return refused(begun.error());
      runArgs = record::DiscoverArgs(begun->topic, d.method);
      undo = std::move(begun->undo);
      paths = std::move(begun->paths);
      paths.pop_back();  // the record folder is named once, last
    } else {
      runArgs = record::StationArgs(d, cmd);
    }
  }
  // 15. The hand-over.
  StationRun run;
  run.Idea = id;
  run.Station = station;
  run.Command = cmd;
  run.Args = runArgs;
  run.Task = task.value_or("");
  run.By = c.by;
  run.Enforced = *enforced;
  run.Acknowledged = acknowledged;
  auto started = o.RunStation(c.project, run);
  if (!started.ok()) {
    undo();
    return refused(started.error());
  }
  // 16. The answer.
  json::Writer w;
  w.BeginObject().Key("run").BeginObject();
  w.Key("id").String(started->run.id);
  w.Key("idea").String(started->Idea);
  w.Key("station").String(started->Station);
  w.Key("command").String(started->run.command);
  w.Key("args").String(started->run.args);
  w.Key("startedAt").String(FormatRFC3339Nano(started->run.startedAt));
  w.EndObject().EndObject();
  auto text = w.Finish();
  if (!text.ok()) return refused(text.error());
  paths.push_back(recordPath(id));
  return IdeaResult{accepted(std::move(*text)), std::move(paths)};
}

Error notStarted(const std::string& run, const std::string& command) {
  return record::store::Refuse(409, "live-run",
                               Sprintf("run %s of %s has not started yet", run, command),
                               "stop it again in a moment");
}

Result<record::Closed> closeStopped(const ideaCall& c, const std::string& run,
                                    const std::string& note) {
  record::CloseRequest req;
  req.Idea = c.idea->summary.id;
  req.Run = run;
  req.Outcome = "stopped";
  req.Error = note;
  req.At = c.now;
  record::CloseResult closed = record::CloseRun(c.dir, req);
  if (closed.error) return *closed.error;
  if (!closed.closed) return Error("the run was not closed");
  return std::move(*closed.closed);
}

IdeaResult stopRun(ideaCall& c, const std::string& runID) {
  if (!text::TrimSpace(c.body).empty()) return refused(httpError(400, "a stop takes no body"));
  const record::Derived& d = *c.idea;
  const std::string id = d.summary.id;
  auto found = record::FindRun(d, runID);
  if (!found) return refused(httpError(404, Sprintf("no run %s in idea %s", runID, id)));
  const record::Run& run = found->run;
  if (run.endedAt) {
    return refused(record::store::Refuse(
        409, "", Sprintf("run %s ended at %s", runID, FormatRFC3339(*run.endedAt))));
  }
  const std::string note = "stopped in the console by " + c.by.login;
  const Options& o = c.a->opts;
  const bool live = run.where == "console" && o.Live && o.Live(c.project, run.command, runID);
  if (live) {
    Result<void> stopped = o.Stop ? o.Stop(c.project, runID, note)
                                  : Result<void>(Error("no stop"));
    if (stopped.ok()) {
      json::Writer w;
      w.BeginObject().Key("run").BeginObject();
      w.Key("id").String(runID).Key("station").String(found->Station).Key("stopping").Bool(true);
      w.EndObject().EndObject();
      auto text = w.Finish();
      if (!text.ok()) return refused(text.error());
      return IdeaResult{accepted(std::move(*text)), {}};
    }
    if (Is(stopped.error(), kErrNotStarted)) return refused(notStarted(runID, run.command));
    return refused(record::store::Refuse(
        409, "live-run", Sprintf("run %s of %s is running in this console", runID, run.command),
        "wait for it to end; the console closes it when its process ends"));
  }
  auto closed = closeStopped(c, runID, note);
  if (!closed.ok()) return refused(closed.error());
  auto s = summaryOf(c, id);
  if (!s.ok()) return refused(s.error());
  json::Writer w;
  w.BeginObject().Key("run").BeginObject();
  w.Key("id").String(closed->run.id);
  w.Key("station").String(closed->station);
  w.Key("outcome").String(closed->run.outcome.value_or(""));
  w.Key("error").String(closed->run.error.value_or(""));
  w.Key("endedAt");
  if (closed->run.endedAt) {
    w.String(FormatRFC3339Nano(*closed->run.endedAt));
  } else {
    w.Null();
  }
  w.EndObject().Key("idea");
  s->Write(w);
  w.EndObject();
  auto text = w.Finish();
  if (!text.ok()) return refused(text.error());
  return IdeaResult{value(std::move(*text)), {recordPath(id)}};
}

}  // namespace vexa::companion::specify
