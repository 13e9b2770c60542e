// A service's makeup as facts ("component Orders", "route /orders", ...), what a change did to
// them (its fingerprint), how a deployed service matches one, and a service's release.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/result.h"

namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::makeup {

// Fact lines: a kind, zero or more escaped key fields and one normalised text, joined by single
// blanks. The kinds are "component", "class", "route", "view-table", "view-query",
// "view-column", "mcp", "mcp-tool" and "link". A makeup read from a service is sorted by bytes
// without duplicates; lookups in it bisect.
using Facts = std::vector<std::string>;

// What a service's back office says about one component: only what its facts are made of, so
// that no generated message type reaches this library. The wire sizes are those of the
// messages the values came from; they count against a search's byte budget.
struct HttpRoute {
  std::string method;
  std::string path;
};
struct GrpcRoute {
  std::string method;
  std::string requestType;
  std::string responseType;
  std::optional<HttpRoute> transcoding;
};
// Neither kind set is an endpoint that gives no fact.
using Endpoint = std::variant<std::monostate, HttpRoute, GrpcRoute>;

struct Topic {
  std::string name;
};
struct Stream {
  std::string serviceName;
  std::string streamId;
};
// A message source or destination; another component as the source gives no fact.
using Link = std::variant<std::monostate, Topic, Stream>;

struct ViewQuery {
  std::string name;
  std::string query;
};
struct ViewDefinition {
  std::vector<std::string> tableNames;
  std::vector<ViewQuery> queries;
};
struct McpEndpoint {
  std::string path;
  std::vector<std::string> tools;  // tool names; "" for a definition without a tool
};

struct ComponentInfo {
  std::string type;
  std::string name;
  std::string typeId;
  bool provided = false;
  std::vector<Endpoint> endpoints;
  std::optional<ViewDefinition> view;
  std::optional<McpEndpoint> mcp;
  std::vector<Link> sources;
  std::vector<Link> destinations;
  int64_t wireSize = 0;
};

struct ViewColumn {
  std::string name;
  std::string type;
};
struct ViewTable {
  std::string name;
  std::vector<ViewColumn> columns;
};
// The description of one view as its back office gives it.
struct ViewInfo {
  std::vector<ViewTable> tables;
  int64_t wireSize = 0;
};

// A key field with "%", blank, tab, line feed and carriage return written as %25, %20, %09, %0A
// and %0D, so that it never holds a blank; `unfield` reads the codes back (upper case only).
std::string field(std::string_view s);
std::string unfield(std::string_view s);
// `type_id`, or `name` when that is empty.
std::string componentID(const ComponentInfo& c);

// The facts of a component list, sorted and without duplicates; provided components give none.
// `views` maps a view's component id to its description and adds the "view-column" facts.
Facts Of(const std::vector<ComponentInfo>& components, const std::map<std::string, ViewInfo>& views = {});
// The ids of the components whose views can be described (a view definition, not provided),
// sorted; an id that occurs twice is listed twice.
std::vector<std::string> ViewIDs(const std::vector<ComponentInfo>& components);
// Whether the sorted `facts` hold `fact`.
bool has(const Facts& facts, std::string_view fact);

// What a change did to the makeup; the lists are never absent.
struct Fingerprint {
  Facts added;
  Facts removed;
  Facts kept;
  bool beforeUnknown = false;
  bool operator==(const Fingerprint&) const = default;

  // Nothing added and nothing removed.
  bool Unchanged() const { return added.empty() && removed.empty(); }
  // The view ids of the "view-column" facts added or removed, distinct and sorted.
  std::vector<std::string> ColumnViews() const;
  // The component ids of the kept "component" facts, in kept order.
  std::vector<std::string> keptIDs() const;
  // A copy without any "view-column" fact.
  Fingerprint withoutColumns() const;
};

// `added` and `kept` in the order of `after`, `removed` in the order of `before`.
Fingerprint Compare(const Facts& after, const Facts& before);
// For a project whose earlier makeup was never read: every fact is added.
Fingerprint WithoutBefore(const Facts& now);

// How well a deployed service matches a fingerprint. The record reads the service and its
// region and keeps the rest as the JSON it came in; an assessment made here fills the counts
// and writes them into `json` too.
struct Assessment {
  std::string service;
  std::string region;
  std::string json;  // the whole assessment as JSON
  bool sameService = false;
  int64_t kept = 0;
  int64_t keptPresent = 0;
  int64_t added = 0;
  int64_t addedPresent = 0;
  int64_t removed = 0;
  int64_t removedPresent = 0;
  int64_t components = 0;
  int64_t componentsPresent = 0;
  int64_t routes = 0;
  int64_t routesPresent = 0;
  bool seen = false;
  // The JSON carries every count, so two assessments are the same when it is.
  bool operator==(const Assessment& o) const {
    return service == o.service && region == o.region && json == o.json;
  }
};

// The assessment of one deployed service whose makeup is `facts` (sorted).
Assessment Assess(std::string_view service, std::string_view region, const Fingerprint& fp, const Facts& facts);

// The outcome over every assessed service: "none", "unchanged", "seen", "confirm", "choose" or
// "partly" (a search may make it "held").
struct Finding {
  std::string found = "none";
  std::vector<Assessment> matches;
  std::optional<Assessment> closest;
};
Finding Decide(const std::vector<Assessment>& assessments, const Fingerprint& fp);

// A service's release.
struct Release {
  int64_t generation = 0;
  std::string image;
  std::string digest;
  std::optional<std::chrono::system_clock::time_point> started;
  bool settled = false;
  bool operator==(const Release&) const = default;
};

// One service of one region as listed.
struct Service {
  std::string name;
  std::string region;
  bool paused = false;
  bool deleted = false;
  int64_t generation = 0;
};

// The region, "/" and the service's name.
std::string ReleaseKey(std::string_view region, std::string_view service);

// The JSON forms, written into a caller's document.
void WriteFacts(json::Writer& w, const Facts& f);
void WriteFingerprint(json::Writer& w, const Fingerprint& f);
void WriteAssessment(json::Writer& w, const Assessment& a);
void WriteRelease(json::Writer& w, const Release& r);
// The compact JSON of the counts of `a`, keys in their fixed order.
std::string AssessmentJSON(const Assessment& a);

}  // namespace vexa::makeup
