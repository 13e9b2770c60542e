// The trace API: paging parameters, the query body's checks and the JSON replies.
#include <optional>

#include <nlohmann/json.hpp>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/console/store_api.h"
#include "internal/consolecore/trace_store.h"

namespace vexa::console {

namespace {

constexpr int kMaxTraceLimit = 1000;

void WriteTraceInfo(json::Writer& jw, const TraceInfo& t) {
  jw.BeginObject().Key("traceId").String(t.traceId).Key("rootSpanName").String(t.rootSpanName)
      .Key("spanCount").Int(t.spanCount).Key("indexedAttributes");
  jw.BeginObject();
  for (const auto& [k, v] : t.indexedAttributes) jw.Key(k).String(v);
  jw.EndObject();
  jw.Key("timestamp").String(t.Timestamp()).EndObject();
}

// The checks the GET listings and the query body share.
Result<TracePage> TracePageOf(std::optional<std::chrono::system_clock::time_point> from,
                              std::optional<std::chrono::system_clock::time_point> to,
                              std::optional<int64_t> limit, const std::string& cursor) {
  TracePage page;
  if (from && to && !(*from < *to)) return Error("'from' must be before 'to'");
  if (limit && (*limit < 1 || *limit > kMaxTraceLimit)) {
    return Errorf("'limit' must be from 1 to %d", kMaxTraceLimit);
  }
  if (!cursor.empty()) {
    auto c = ParseTraceCursor(cursor);
    if (!c.ok()) return Error("'cursor' is not a cursor of a previous reply");
    page.after = *c;
  }
  if (from) page.From = *from;
  if (to) page.To = *to;
  if (limit) page.Limit = static_cast<int>(*limit);
  return page;
}

Result<TracePage> QueryTracePage(const httpx::Request& r) {
  std::optional<std::chrono::system_clock::time_point> from, to;
  std::optional<int64_t> limit;
  for (const char* name : {"from", "to"}) {
    std::string v = r.QueryValue(name);
    if (v.empty()) continue;
    auto t = ParseRFC3339(v);
    if (!t.ok()) return Errorf("'%s' must be an RFC 3339 time", name);
    (std::string_view(name) == "from" ? from : to) = *t;
  }
  std::string l = r.QueryValue("limit");
  if (!l.empty()) {
    std::string_view digits = l;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return Errorf("'limit' must be from 1 to %d", kMaxTraceLimit);
    }
    limit = std::stoll(l);
  }
  return TracePageOf(from, to, limit, r.QueryValue("cursor"));
}

const char* JsonKind(const nlohmann::json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "bool";
  if (v.is_array()) return "array";
  return "object";
}

// The query body, checked member by member the way the reply messages name them.
struct TraceQuery {
  std::map<std::string, std::string> attributes;
  bool rootSpansOnly = false;
  std::optional<std::chrono::system_clock::time_point> from, to;
  std::optional<int64_t> limit;
  std::string cursor;
};

Result<TraceQuery> DecodeTraceQuery(const std::string& body) {
  nlohmann::json doc;
  try {
    // One JSON value and nothing after it but white space: a second value or stray bytes
    // mean the client sent something other than what it meant to.
    doc = nlohmann::json::parse(body);
  } catch (const std::exception&) {
    return Error("Invalid request body");
  }
  TraceQuery q;
  if (doc.is_null()) return q;
  if (!doc.is_object()) return Error("Invalid request body");
  for (const char* name : {"from", "to"}) {
    auto it = doc.find(name);
    if (it == doc.end() || it->is_null()) continue;
    auto t = it->is_string() ? ParseRFC3339(it->get<std::string>())
                             : Result<std::chrono::system_clock::time_point>(Error("not a time"));
    if (!t.ok()) return Errorf("Invalid request body: '%s' must be an RFC 3339 time", name);
    (std::string_view(name) == "from" ? q.from : q.to) = *t;
  }
  auto wrong = [](const std::string& field, const nlohmann::json& v) {
    std::string kind = JsonKind(v);
    if (v.is_number()) kind += " " + v.dump();
    return Errorf("Invalid request body: '%s' cannot be a %s", field, kind);
  };
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& key = it.key();
    const nlohmann::json& v = it.value();
    if (v.is_null()) continue;
    if (key == "attributes") {
      if (!v.is_object()) return wrong(key, v);
      for (auto a = v.begin(); a != v.end(); ++a) {
        if (a.value().is_null()) {
          q.attributes[a.key()] = "";
          continue;
        }
        if (!a.value().is_string()) return wrong("attributes." + a.key(), a.value());
        q.attributes[a.key()] = a.value().get<std::string>();
      }
    } else if (key == "rootSpansOnly") {
      if (!v.is_boolean()) return wrong(key, v);
      q.rootSpansOnly = v.get<bool>();
    } else if (key == "limit") {
      if (!v.is_number_integer()) return wrong(key, v);
      if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return wrong(key, v);
      q.limit = v.get<int64_t>();
    } else if (key == "cursor") {
      if (!v.is_string()) return wrong(key, v);
      q.cursor = v.get<std::string>();
    }
  }
  return q;
}

}  // namespace

Result<void> TraceAPI::RegisterHandlers(Router& router) {
  // The routes hold their own copy, so they stay valid whatever becomes of this value.
  auto self = std::make_shared<TraceAPI>(*this);
  auto bind = [self](void (TraceAPI::*fn)(httpx::ResponseWriter&, httpx::Request&)) {
    return [self, fn](httpx::ResponseWriter& w, httpx::Request& r) { ((*self).*fn)(w, r); };
  };
  VEXA_CHECK(router.Handle("/api/traces/search", bind(&TraceAPI::SearchTracesHandler)));
  VEXA_CHECK(router.Handle("/api/traces/list", bind(&TraceAPI::ListTracesHandler)));
  VEXA_CHECK(router.Handle("/api/traces/query", bind(&TraceAPI::QueryTracesHandler)));
  VEXA_CHECK(router.Handle("/api/traces/stats", bind(&TraceAPI::StatsHandler)));
  VEXA_CHECK(router.Handle("/api/traces/", bind(&TraceAPI::GetTraceHandler)));
  return Ok();
}

void TraceAPI::SearchTracesHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "GET") return HttpError(w, "Method not allowed", 405);
  std::string key = r.QueryValue("key"), value = r.QueryValue("value");
  if (key.empty() || value.empty()) {
    return HttpError(w, "Both 'key' and 'value' query parameters are required", 400);
  }
  std::string k2, v2;
  if (!httpx::QueryUnescape(key, &k2)) return HttpError(w, "Invalid key parameter", 400);
  if (!httpx::QueryUnescape(value, &v2)) return HttpError(w, "Invalid value parameter", 400);
  auto page = QueryTracePage(r);
  if (!page.ok()) return HttpError(w, page.error().message(), 400);
  auto res = storage_->SearchTracesByAttribute(k2, v2, *page);
  json::Writer jw;
  jw.BeginObject().Key("count").Int(static_cast<int64_t>(res.items.size()));
  if (!res.next.empty()) jw.Key("next").String(res.next);
  jw.Key("trace_ids").BeginArray();
  for (const auto& id : res.items) jw.String(id);
  jw.EndArray().EndObject();
  JSONReply(w, jw);
}

void TraceAPI::ListTracesHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "GET") return HttpError(w, "Method not allowed", 405);
  auto page = QueryTracePage(r);
  if (!page.ok()) return HttpError(w, page.error().message(), 400);
  auto res = storage_->ListTraces(*page);
  json::Writer jw;
  jw.BeginObject().Key("count").Int(static_cast<int64_t>(res.items.size()));
  if (!res.next.empty()) jw.Key("next").String(res.next);
  jw.Key("traces").BeginArray();
  for (const auto& t : res.items) WriteTraceInfo(jw, t);
  jw.EndArray().EndObject();
  JSONReply(w, jw);
}

void TraceAPI::QueryTracesHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "POST") return HttpError(w, "Method not allowed", 405);
  std::string body;
  if (r.body) {
    char buf[65536];
    for (;;) {
      auto n = r.body->Read(buf, sizeof buf);
      if (!n.ok()) {
        r.close_after_reply = true;
        return HttpError(w, "Invalid request body", 400);
      }
      if (body.size() + *n > kMaxTraceQueryBody) {
        // The rest is not read; the connection cannot carry another request after it.
        r.close_after_reply = true;
        return HttpError(w, Sprintf("Request body is larger than %d bytes", kMaxTraceQueryBody), 413);
      }
      if (*n == 0) break;
      body.append(buf, *n);
    }
  }
  auto q = DecodeTraceQuery(body);
  if (!q.ok()) return HttpError(w, q.error().message(), 400);
  if (q->attributes.empty()) return HttpError(w, "At least one attribute is required", 400);
  auto page = TracePageOf(q->from, q->to, q->limit, q->cursor);
  if (!page.ok()) return HttpError(w, page.error().message(), 400);
  auto res = storage_->QueryTraces(q->attributes, q->rootSpansOnly, *page);
  json::Writer jw;
  jw.BeginObject().Key("traces").BeginArray();
  for (const auto& t : res.items) WriteTraceInfo(jw, t);
  jw.EndArray().Key("count").Int(static_cast<int64_t>(res.items.size()));
  if (!res.next.empty()) jw.Key("next").String(res.next);
  jw.EndObject();
  JSONReply(w, jw);
}

void TraceAPI::StatsHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "GET") return HttpError(w, "Method not allowed", 405);
  TraceStats s = storage_->GetStats();
  json::Writer jw;
  jw.BeginObject()
      .Key("indexed_attributes").Int(s.indexed_attributes)
      .Key("max_bytes").Int(s.max_bytes)
      .Key("stored_bytes").Int(s.stored_bytes)
      .Key("total_traces").Int(s.total_traces)
      .EndObject();
  JSONReply(w, jw);
}

void TraceAPI::GetTraceHandler(httpx::ResponseWriter& w, httpx::Request& r) {
  if (r.method != "GET") return HttpError(w, "Method not allowed", 405);
  constexpr std::string_view kPrefix = "/api/traces/";
  std::string id = r.path.size() > kPrefix.size() ? r.path.substr(kPrefix.size()) : "";
  if (id.empty()) return HttpError(w, "Trace ID is required", 400);
  auto res = storage_->GetTraceJSON(id);
  if (!res.ok()) {
    if (Is(res.error(), kErrTraceJSON)) return HttpError(w, "Failed to serialize trace data", 500);
    return HttpError(w, "Failed to read trace", 500);
  }
  if (!res->has_value()) return HttpError(w, "Trace not found", 404);
  json::Writer jw;
  jw.Raw(**res);
  JSONReply(w, jw);
}

}  // namespace vexa::console
