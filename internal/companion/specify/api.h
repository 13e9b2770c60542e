// The specify API: the companion's HTTP area below "/api/companion/specify/<project>/" that
// serves a project's discovery workspace, its specs and (as they join) its ideas. One object
// holds the host's hooks and the one write lock; `dispatch` hands a request to an ordered table
// of route slots and `ServeHTTP` writes the answer as JSON.
//
//   specify::Options opts;
//   opts.Project = [](const std::string& name) { return folderOf(name); };
//   auto api = std::make_shared<specify::API>(std::move(opts));
//   ... api->ServeHTTP(w, r) with r.path below "/api/companion" ...
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {

// ---- Answer values.

// What a route answers: one JSON text and the status it goes out with.
struct Value {
  int status = 200;
  std::string json = "null";
};
// A value answered 200, 201 or 202.
Value value(std::string json);
Value created(std::string json);
Value accepted(std::string json);

// A refusal with an HTTP status, answered {"error": message}; its text is the message.
Error httpError(int status, std::string message);
// An error that carries its own status and JSON body (one JSON object).
Error answered(int status, std::string body);

// A route's outcome: none when the request is not the route's, else its value or error.
using Routed = std::optional<Result<Value>>;

// ---- Hooks and the API object.

struct Options {
  // The folder of a registered project; none when the name is not known.
  std::function<std::optional<std::string>(const std::string& name)> Project;
  // Called after every successful write with the written paths relative to the project folder
  // ("/"-separated). May be absent.
  std::function<void(const std::string& project, const std::string& label,
                     const std::vector<std::string>& paths)>
      Wrote;
  // Starts the project's documentation refresh ("story" or empty for the whole). May be absent.
  std::function<void(const std::string& project, const std::string& what)> RefreshDocs;
};

// The record sources of a project that ideas are derived from; filled in with the ideas.
struct RecordSources;

// One idea of the derived list, as far as the discovery views read it.
struct IdeaSummary {
  std::string id;
  std::optional<std::string> topic;  // the topic the idea works on
  std::string state;
};

// One request as the routes see it.
struct RouteCall {
  const httpx::Request& request;
  std::string project;             // the name in the path
  std::string root;                // the project folder
  std::vector<std::string> parts;  // the path segments after specify/<project>/
};
using Route = std::function<Routed(const RouteCall& call)>;

class API {
 public:
  explicit API(Options opts);
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The router: the answer value, or the error to answer.
  Result<Value> dispatch(const httpx::Request& r);
  // Writes `dispatch`'s answer as JSON.
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);

  // Puts `route` into the named slot of the router's table; false when there is no such slot.
  // The slots, in the order they are tried: for every method "ideas", "experience",
  // "station-experience"; then for GET "topic-sources", "run-events", "discovery", "design",
  // "screens", "fixed-reads"; for every other method "probe-writes", "condition-writes",
  // "discovery-write", "run-write".
  bool Fill(std::string_view slot, Route route);

  // The documentation refresh a write asks for, if any.
  void refreshDocs(const std::string& project, const std::string& label,
                   const std::vector<std::string>& paths);

  // GET discovery/topics/<t>/sources.
  Routed topicSources(const std::string& root, const std::vector<std::string>& parts);
  // Whether the topic's idea is still active: the first derived idea on the topic decides.
  Result<bool> ideaActive(const std::string& root, const std::string& topic);

  const Options opts;
  // Held by every write while it changes project files.
  std::mutex mu;
  // The project's record sources and the ideas derived from them; absent until the idea
  // record joins, and then every topic counts as active.
  std::function<Result<std::shared_ptr<const RecordSources>>(const std::string& root)> sources;
  std::function<Result<std::vector<IdeaSummary>>(
      const std::string& root, const std::shared_ptr<const RecordSources>& sources)>
      derive;

 private:
  struct Slot {
    std::string_view name;
    Route route;  // empty until that route is built
  };
  Slot* slot(std::vector<Slot>& table, std::string_view name);

  // Tried for every method, then for GET only, then for every other method; in order.
  std::vector<Slot> any_;
  std::vector<Slot> reads_;
  std::vector<Slot> writes_;
};

// GET routes of the discovery workspace and the specs; none for a path that is not theirs.
Routed discoveryRoute(const std::string& root, const std::vector<std::string>& parts);

}  // namespace vexa::companion::specify
