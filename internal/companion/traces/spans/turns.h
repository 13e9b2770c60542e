// What the flow and conversation views are built from, derived from one trace's spans: the
// trace's facts (its row in the flow list, who took part, its tools, its token use per
// conversation and model, each agent's calls) and the trace seen as one turn of a conversation
// (what the caller said, what the model answered, which tools it called). Pure functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/companion/traces/spans/spans.h"

namespace vexa::companion::traces::spans {

// Token counters; "cacheWrite" and "reasoning" are left out of JSON when 0.
struct Tokens {
  int64_t Input = 0, Output = 0, Total = 0, Cached = 0, CacheWrite = 0, Reasoning = 0;
};
// Token use per model; the empty model name holds tokens for which no model was found.
using Usage = std::map<std::string, Tokens>;

struct Evaluations {
  int64_t Passed = 0, Failed = 0, Inconclusive = 0, Error = 0;
};

struct GatewayCounts {
  int64_t Exchanges = 0, Transforms = 0, CacheHits = 0;
};

using Properties = std::map<std::string, std::vector<std::string>>;

// One row of the flow list.
struct FlowRow {
  std::string Kind;
  std::string ID;
  std::optional<std::string> Title;
  std::string StartedAt, EndedAt;
  double DurationMs = 0;
  std::vector<std::string> Components;
  std::vector<std::string> Sessions;
  std::vector<std::string> Models;
  spans::Tokens Tokens;
  int64_t ModelCalls = 0;
  int64_t ToolCalls = 0;
  spans::Evaluations Evaluations;
  std::optional<GatewayCounts> Gateway;
  std::string Status;
  std::vector<std::string> TraceIDs;
  bool Simulated = false;
  spans::Properties Properties;
};

struct AgentTokens {
  int64_t Input = 0, Output = 0, Total = 0;
};

struct AgentFacts {
  int64_t first = 0;  // earliest start, nanoseconds
  int64_t last = 0;   // latest end
  int64_t calls = 0;
  std::vector<std::string> models;
  AgentTokens tokens;
};

// One trace's facts. Never serialised; shared read-only once built.
struct Facts {
  StoredTrace listed;  // set by the reader after Derive
  TraceSummary summary;
  FlowRow row;
  int64_t start = 0;
  std::map<std::string, Usage> shares;  // conversation id -> use per model
  std::vector<std::string> tools;
  std::optional<std::string> caller;
  std::map<std::pair<std::string, std::string>, AgentFacts> agents;  // (service, agent)
};

struct Message {
  std::string Role, Text;
};

struct Failure {
  std::string Reason;
};

struct Reply {
  std::string Text;
  std::optional<std::string> Thinking;
  std::optional<std::string> SystemPrompt;
  std::vector<Message> Input;
  std::string Model;
  spans::Tokens Tokens;
  double DurationMs = 0;
  std::optional<spans::Failure> Failure;
};

struct Call {
  std::string Kind;  // "mcp" or "tool"
  std::string Name;
  std::string Request;   // JSON
  std::string Response;  // JSON
  std::string Status;
  double DurationMs = 0;
};

// One trace as one turn of a conversation.
struct Turn {
  int64_t Index = 0;
  std::string At;
  std::string FlowID;
  std::optional<std::string> Caller;
  std::string Agent;
  std::optional<spans::Reply> Reply;
  std::vector<Call> Calls;
  spans::Properties Properties;
};

// A message of the generative-AI message attributes.
struct GenAIPart {
  std::string Type;
  std::string Content, Response, Result;  // JSON texts, "" when absent
};
struct GenAIMessage {
  std::string Role;
  std::vector<GenAIPart> Parts;
  std::string Content;  // JSON text, "" when absent
  // The texts of the parts of these types joined by a blank line; a message without parts
  // gives its content when "text" is among the types.
  std::string Text(const std::vector<std::string>& types) const;
};

// The spans come from SpansOf and hold at least one span.
Facts Derive(const std::string& trace_id, const std::vector<StoredSpan>& spans);
Turn TurnOf(const std::string& trace_id, const std::vector<StoredSpan>& spans,
            const TraceSummary& summary);
// The lower-cased message and tool texts of the spans, for text search.
std::string ContentText(const std::vector<StoredSpan>& spans);
Properties PropertiesOf(const std::vector<StoredSpan>& spans);
// By start, then by trace id.
int Earliest(const Facts& a, const Facts& b);

// "" and null give "null"; valid JSON is kept; any other text becomes a JSON string.
std::string AsJSON(const std::string& text);
std::vector<GenAIMessage> ReadMessages(const std::string& text);
// "" for empty JSON or null, a string's value, any other JSON as it stands.
std::string RawText(const std::string& json);

// Size estimates in bytes, charged by the caches.
int64_t FactsSize(const Facts& f);
int64_t TurnSize(const Turn& t);

void WriteTokens(json::Writer& w, const Tokens& t);
void WriteFlowRow(json::Writer& w, const FlowRow& r);
void WriteTurn(json::Writer& w, const Turn& t);

}  // namespace vexa::companion::traces::spans
