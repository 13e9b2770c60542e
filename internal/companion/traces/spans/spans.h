// A stored OTLP trace as the console's trace views read it: the flat, time-ordered list of
// spans with the kind, status, capture and component the views filter and colour by, the
// spans that stand for model exchanges, and the one-line summary of the whole trace. Pure
// functions; the OTLP messages stay out of this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace opentelemetry::proto::trace::v1 {
class TracesData;
class Span;
}  // namespace opentelemetry::proto::trace::v1
namespace opentelemetry::proto::common::v1 {
class AnyValue;
}  // namespace opentelemetry::proto::common::v1

namespace vexa::json {
class Writer;
}  // namespace vexa::json

namespace vexa::companion::traces::spans {

using OtlpTraces = opentelemetry::proto::trace::v1::TracesData;

// One trace as the store lists it: its id, the end of its newest span and how many spans it
// holds. The three together are the trace's listing state: what is derived from a trace stays
// valid while they stay the same.
struct StoredTrace {
  std::string ID;
  std::chrono::system_clock::time_point At{};
  int64_t Spans = 0;
};

// The four attributes that carry message and tool contents; each member is present when its
// attribute was, even with an empty value.
struct SpanContent {
  std::optional<std::string> Prompt;         // gen_ai.input.messages
  std::optional<std::string> Response;       // gen_ai.output.messages
  std::optional<std::string> ToolArguments;  // gen_ai.tool.call.arguments
  std::optional<std::string> ToolResult;     // gen_ai.tool.call.result
};

struct SpanEvent {
  std::string Name;
  std::string At;
  std::map<std::string, std::string> Attributes;
};

struct StoredSpan {
  std::string SpanID;
  std::optional<std::string> ParentSpanID;
  std::string Name;
  std::string Kind;
  std::string Service;
  std::optional<std::string> Component;
  std::string StartedAt;
  std::string EndedAt;
  double DurationMs = 0;
  std::string Status;
  std::string Capture;
  std::map<std::string, std::string> Attributes;
  std::vector<SpanEvent> Events;
  std::optional<SpanContent> Content;
  int64_t start = 0;  // nanoseconds since the Unix epoch
  int64_t end = 0;

  // The attribute's value, "" when the span has none.
  const std::string& Attr(std::string_view key) const;
};

struct SummaryTokens {
  int64_t Input = 0, Output = 0, Total = 0;
};

struct TraceSummary {
  std::string TraceID;
  std::string StartedAt;
  std::string EndedAt;
  double DurationMs = 0;
  std::string Entry;
  std::optional<std::string> Caller;
  std::optional<std::string> Destination;
  std::vector<std::string> Services;
  std::vector<std::string> Agents;
  std::vector<std::string> Sessions;
  std::vector<std::string> Models;
  SummaryTokens Tokens;
  std::string Status;
  std::vector<std::string> Captures;
  int64_t SpanCount = 0;
};

// Who called, by the first of these attributes the entry span holds.
const std::vector<std::string>& CallerKeys();

// The trace's spans ordered by start (a stable sort), each span id once: the first occurrence
// wins when merged fragments repeat a span.
std::vector<StoredSpan> SpansOf(const OtlpTraces& traces);
StoredSpan MapSpan(const opentelemetry::proto::trace::v1::Span& span, const std::string& service,
                   const std::string& scope);
std::string SpanKind(const StoredSpan& s);
// "" for a span that no gateway recorded.
std::string GatewayKind(const StoredSpan& s);
std::string SpanStatus(const StoredSpan& s, bool failed);
std::string ValueString(const opentelemetry::proto::common::v1::AnyValue& v);

// RFC 3339 in UTC with up to nine fraction digits, trailing zeros dropped.
std::string StampNano(int64_t nanos);
// Milliseconds to the nearest whole microsecond, halves away from zero.
double DurationMs(int64_t start, int64_t end);

// Derived values of a span.
std::string ModelOf(const StoredSpan& s);
std::optional<std::string> AgentOf(const StoredSpan& s);
// A token count: signed 64-bit decimal, 0 when it does not read, clamped at the limits.
int64_t TokenCount(std::string_view text);
// Token counts added without wrapping: a sum past a limit stays at it.
int64_t AddTokens(int64_t a, int64_t b);
int64_t InputTokens(const StoredSpan& s);
int64_t OutputTokens(const StoredSpan& s);
bool IsUsage(const StoredSpan& s);

// Indexes into the given list: the innermost model exchanges, and the spans whose token counts
// are summed (a usage span with no usage span below it).
struct Exchanges {
  std::vector<size_t> exchange;
  std::vector<size_t> usage;
};
Exchanges ExchangesOf(const std::vector<StoredSpan>& spans);

// The spans hold at least one span.
TraceSummary Summarize(const std::string& trace_id, const std::vector<StoredSpan>& spans);

// The index of each span id, for walks along parent ids.
std::map<std::string, size_t> IndexByID(const std::vector<StoredSpan>& spans);

// Visits the ancestors of spans[from], nearest first, while `visit` returns true. The walk
// stops at a parent id that names no span of the trace, and after as many steps as the trace
// has spans, so that parent ids forming a cycle cannot hold it.
void WalkAncestors(const std::vector<StoredSpan>& spans, const std::map<std::string, size_t>& index,
                   size_t from, const std::function<bool(size_t)>& visit);
// Appends a non-empty text not yet in the list.
void AddDistinct(std::vector<std::string>& list, const std::string& v);

// JSON of the records, members in their order.
void WriteSpan(json::Writer& w, const StoredSpan& s);
void WriteSummary(json::Writer& w, const TraceSummary& s);
void WriteStrings(json::Writer& w, const std::vector<std::string>& list);
void WriteMap(json::Writer& w, const std::map<std::string, std::string>& m);
// The text, or null.
void WriteOptional(json::Writer& w, const std::optional<std::string>& v);

}  // namespace vexa::companion::traces::spans
