// Mapping stored OTLP spans into the trace views' spans, their classification, the model
// exchanges among them and the trace's summary.
#include "internal/companion/traces/spans/spans.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <unordered_set>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "opentelemetry/proto/trace/v1/trace.pb.h"

namespace vexa::companion::traces::spans {

namespace otrace = opentelemetry::proto::trace::v1;
namespace ocommon = opentelemetry::proto::common::v1;

namespace {

const std::string kNoAttribute;

std::string HexOf(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}


bool StartsWith(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }

int StatusRank(std::string_view s) {
  if (s == "error") return 1;
  if (s == "blocked") return 2;
  if (s == "refused") return 3;
  return 0;
}

bool Denied(const StoredSpan& s) {
  const std::string& d = s.Attr("optimize.deny_status");
  return !d.empty() && d != "0";
}

bool FiveHundreds(const std::string& v) { return v.size() == 3 && v[0] == '5'; }

// The tool rule: MCP calls apart from other tool calls.
std::string ToolKind(const StoredSpan& s) {
  if (s.Attr("gen_ai.tool.type") == "mcp" || !s.Attr("vexa.agent.mcp.endpoint").empty() ||
      !s.Attr("mcp.endpoint").empty() || StartsWith(s.Name, "MCP ")) {
    return "mcp-call";
  }
  return "tool-call";
}

}  // namespace

void WalkAncestors(const std::vector<StoredSpan>& spans, const std::map<std::string, size_t>& index,
                   size_t from, const std::function<bool(size_t)>& visit) {
  const std::optional<std::string>* parent = &spans[from].ParentSpanID;
  for (size_t steps = 0; steps <= spans.size() && parent->has_value(); ++steps) {
    auto it = index.find(**parent);
    if (it == index.end()) return;
    if (!visit(it->second)) return;
    parent = &spans[it->second].ParentSpanID;
  }
}

void AddDistinct(std::vector<std::string>& list, const std::string& v) {
  if (v.empty()) return;
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(v);
}

void WriteStrings(json::Writer& w, const std::vector<std::string>& list) {
  w.BeginArray();
  for (const auto& v : list) w.String(v);
  w.EndArray();
}

void WriteMap(json::Writer& w, const std::map<std::string, std::string>& m) {
  w.BeginObject();
  for (const auto& [k, v] : m) w.Key(k).String(v);
  w.EndObject();
}

void WriteOptional(json::Writer& w, const std::optional<std::string>& v) {
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

const std::string& StoredSpan::Attr(std::string_view key) const {
  auto it = Attributes.find(std::string(key));
  return it == Attributes.end() ? kNoAttribute : it->second;
}

const std::vector<std::string>& CallerKeys() {
  static const std::vector<std::string> keys = {"enduser.id", "jwt.sub", "optimize.caller",
                                                "client.address", "src.addr"};
  return keys;
}

std::string ValueString(const ocommon::AnyValue& v) {
  switch (v.value_case()) {
    case ocommon::AnyValue::kStringValue:
      return v.string_value();
    case ocommon::AnyValue::kBoolValue:
      return v.bool_value() ? "true" : "false";
    case ocommon::AnyValue::kIntValue:
      return std::to_string(v.int_value());
    case ocommon::AnyValue::kDoubleValue:
      return Sprintf("%g", v.double_value());
    case ocommon::AnyValue::kBytesValue:
      return HexOf(v.bytes_value());
    case ocommon::AnyValue::kArrayValue: {
      json::Writer w;
      w.BeginArray();
      for (const auto& e : v.array_value().values()) w.String(ValueString(e));
      w.EndArray();
      auto out = w.Finish();
      return out.ok() ? *out : std::string();
    }
    case ocommon::AnyValue::kKvlistValue: {
      std::map<std::string, std::string> m;
      for (const auto& kv : v.kvlist_value().values()) m[kv.key()] = ValueString(kv.value());
      json::Writer w;
      WriteMap(w, m);
      auto out = w.Finish();
      return out.ok() ? *out : std::string();
    }
    default:
      return "";
  }
}

std::string StampNano(int64_t nanos) {
  int64_t sec = nanos / 1000000000;
  int64_t ns = nanos % 1000000000;
  if (ns < 0) {
    ns += 1000000000;
    sec -= 1;
  }
  return FormatRFC3339Nano(UnixTime{sec, static_cast<int32_t>(ns)});
}

double DurationMs(int64_t start, int64_t end) {
  // Whole microseconds in integers, halves away from zero, so that no double rounding creeps in.
  __int128 d = static_cast<__int128>(end) - start;
  __int128 us = d >= 0 ? (d + 500) / 1000 : (d - 500) / 1000;
  return static_cast<double>(us) / 1000.0;
}

std::string GatewayKind(const StoredSpan& s) {
  const std::string& kind = s.Attr("agentgateway.outbound.kind");
  if (!kind.empty()) {
    const std::string& sub = s.Attr("agentgateway.outbound.subtype");
    if (kind == "Primary" && sub == "llm") return "model-call";
    if (kind == "Primary") return "destination";
    if (sub == "guardrail") return "guardrail";
    return "gateway-stage";
  }
  if (!s.Attr("mcp.method.name").empty()) return "mcp-call";
  if (!s.Attr("listener").empty()) return "request";
  if (!s.Attr("optimize.stage").empty()) return "gateway-stage";
  if (!s.Attr("optimize.classifier").empty() || !s.Attr("optimize.manifest.id").empty()) {
    return "classifier";
  }
  if (!s.Attr("optimize.route").empty()) return "route";
  if (!s.Attr("optimize.rule.id").empty() || !s.Attr("optimize.ruleset").empty()) return "rule";
  if (Denied(s)) return "route";
  if (!s.Attr("optimize.destination").empty()) return "destination";
  return "";
}

std::string SpanKind(const StoredSpan& s) {
  const std::string& vk = s.Attr("vexa.span.kind");
  if (!vk.empty()) {
    if (vk == "view.query" || vk == "view.update") return "view";
    if (vk == "agent.command") return "agent";
    if (vk == "workflow.step" || vk == "workflow.command") return "workflow-step";
    if (vk == "entity.command") {
      return s.Attr("vexa.component.id") == "vexa-session-memory" ? "memory" : "entity";
    }
    if (vk == "agent.guardrail") return "guardrail";
    if (vk == "agent.tool.call") return ToolKind(s);
    if (vk == "endpoint.request") return "request";
    if (vk == "agent.model.call") return "model-call";
    if (vk == "consumer.message") return "consumer";
    if (vk == "agent.tool.discovery") return "mcp-call";
    if (vk == "autonomous_agent.capability.tool") return "tool-call";
    if (StartsWith(vk, "autonomous_agent.")) return "agent";
    return "other";
  }
  if (std::string g = GatewayKind(s); !g.empty()) return g;
  if (StartsWith(s.Name, "Agent: ")) return "agent";
  if (StartsWith(s.Name, "LLM call: ")) return "model-call";
  if (StartsWith(s.Name, "MCP tool call") || StartsWith(s.Name, "MCP tool discovery")) return "mcp-call";
  if (StartsWith(s.Name, "Tool call")) return ToolKind(s);
  if (StartsWith(s.Name, "Guardrail") || !s.Attr("vexa.agent.guardrail.name").empty()) return "guardrail";
  if (s.Attr("vexa.component.id") == "vexa-session-memory") return "memory";
  const std::string& type = s.Attr("vexa.component.type");
  if (type == "view") return "view";
  if (type == "agent" || type == "autonomous-agent") return "agent";
  if (type == "consumer") return "consumer";
  if (type == "workflow") return "workflow-step";
  if (type == "mcp-endpoint" || type == "grpc-endpoint" || type == "http-endpoint") return "request";
  if (type == "key-value-entity" || type == "event-sourced-entity") return "entity";
  return "other";
}

std::string SpanStatus(const StoredSpan& s, bool failed) {
  if (s.Kind == "guardrail" &&
      (s.Attr("vexa.agent.guardrail.result") == "fail" || s.Attr("reason") == "Guardrail")) {
    return "blocked";
  }
  if (Denied(s)) return "blocked";
  if (failed || !s.Attr("error.type").empty() || FiveHundreds(s.Attr("http.response.status_code")) ||
      FiveHundreds(s.Attr("http.status"))) {
    return "error";
  }
  return "ok";
}

StoredSpan MapSpan(const otrace::Span& span, const std::string& service, const std::string& scope) {
  StoredSpan s;
  s.SpanID = HexOf(span.span_id());
  if (!span.parent_span_id().empty()) s.ParentSpanID = HexOf(span.parent_span_id());
  s.Name = span.name();
  s.Service = service;
  s.start = static_cast<int64_t>(span.start_time_unix_nano());
  s.end = static_cast<int64_t>(span.end_time_unix_nano());
  s.StartedAt = StampNano(s.start);
  s.EndedAt = StampNano(s.end);
  s.DurationMs = DurationMs(s.start, s.end);
  for (const auto& kv : span.attributes()) {
    std::string v = ValueString(kv.value());
    const std::string& k = kv.key();
    auto content = [&]() -> SpanContent& {
      if (!s.Content) s.Content.emplace();
      return *s.Content;
    };
    if (k == "gen_ai.input.messages") {
      content().Prompt = std::move(v);
    } else if (k == "gen_ai.output.messages") {
      content().Response = std::move(v);
    } else if (k == "gen_ai.tool.call.arguments") {
      content().ToolArguments = std::move(v);
    } else if (k == "gen_ai.tool.call.result") {
      content().ToolResult = std::move(v);
    } else {
      s.Attributes[k] = std::move(v);
    }
  }
  bool exception = false;
  for (const auto& ev : span.events()) {
    SpanEvent e;
    e.Name = ev.name();
    e.At = StampNano(static_cast<int64_t>(ev.time_unix_nano()));
    for (const auto& kv : ev.attributes()) e.Attributes[kv.key()] = ValueString(kv.value());
    if (e.Name == "exception") exception = true;
    s.Events.push_back(std::move(e));
  }
  s.Kind = SpanKind(s);
  bool failed = span.status().code() == otrace::Status::STATUS_CODE_ERROR || exception;
  s.Status = SpanStatus(s, failed);
  s.Capture = scope == "vexa-runtime" || (scope.empty() && !s.Attr("vexa.component.type").empty())
                  ? "runtime"
                  : "gateway";
  for (const char* key : {"vexa.component.id", "gen_ai.agent.id", "agentgateway.outbound.subtype",
                          "mcp.target", "listener", "optimize.component"}) {
    if (const std::string& v = s.Attr(key); !v.empty()) {
      s.Component = v;
      break;
    }
  }
  return s;
}

std::vector<StoredSpan> SpansOf(const OtlpTraces& traces) {
  std::vector<StoredSpan> out;
  std::unordered_set<std::string> seen;
  for (const auto& rs : traces.resource_spans()) {
    std::string service;
    for (const auto& kv : rs.resource().attributes()) {
      if (kv.key() == "service.name") service = ValueString(kv.value());
    }
    for (const auto& ss : rs.scope_spans()) {
      const std::string& scope = ss.has_scope() ? ss.scope().name() : kNoAttribute;
      for (const auto& span : ss.spans()) {
        if (!seen.insert(HexOf(span.span_id())).second) continue;
        out.push_back(MapSpan(span, service, scope));
      }
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const StoredSpan& a, const StoredSpan& b) { return a.start < b.start; });
  return out;
}

std::string ModelOf(const StoredSpan& s) {
  const std::string& r = s.Attr("gen_ai.response.model");
  return r.empty() ? s.Attr("gen_ai.request.model") : r;
}

std::optional<std::string> AgentOf(const StoredSpan& s) {
  if (const std::string& a = s.Attr("gen_ai.agent.id"); !a.empty()) return a;
  const std::string& type = s.Attr("vexa.component.type");
  if (type == "agent" || type == "autonomous-agent") {
    if (const std::string& id = s.Attr("vexa.component.id"); !id.empty()) return id;
  }
  return std::nullopt;
}

int64_t TokenCount(std::string_view text) {
  if (text.empty()) return 0;
  std::string_view digits = text;
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return v;
}

int64_t AddTokens(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t InputTokens(const StoredSpan& s) { return TokenCount(s.Attr("gen_ai.usage.input_tokens")); }
int64_t OutputTokens(const StoredSpan& s) { return TokenCount(s.Attr("gen_ai.usage.output_tokens")); }

bool IsUsage(const StoredSpan& s) {
  return !s.Attr("gen_ai.usage.input_tokens").empty() || !s.Attr("gen_ai.usage.output_tokens").empty();
}

std::map<std::string, size_t> IndexByID(const std::vector<StoredSpan>& spans) {
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < spans.size(); ++i) index.emplace(spans[i].SpanID, i);
  return index;
}

Exchanges ExchangesOf(const std::vector<StoredSpan>& spans) {
  auto index = IndexByID(spans);
  std::vector<bool> under_usage(spans.size()), under_candidate(spans.size());
  auto mark = [&](size_t from, std::vector<bool>& set) {
    WalkAncestors(spans, index, from, [&](size_t a) {
      if (set[a]) return false;
      set[a] = true;
      return true;
    });
  };
  for (size_t i = 0; i < spans.size(); ++i) {
    bool usage = IsUsage(spans[i]);
    if (usage) mark(i, under_usage);
    if (usage || spans[i].Kind == "model-call") mark(i, under_candidate);
  }
  Exchanges out;
  for (size_t i = 0; i < spans.size(); ++i) {
    bool usage = IsUsage(spans[i]);
    if ((usage || spans[i].Kind == "model-call") && !under_candidate[i]) out.exchange.push_back(i);
    if (usage && !under_usage[i]) out.usage.push_back(i);
  }
  return out;
}

TraceSummary Summarize(const std::string& trace_id, const std::vector<StoredSpan>& spans) {
  TraceSummary t;
  t.TraceID = trace_id;
  auto index = IndexByID(spans);
  size_t entry = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!spans[i].ParentSpanID || !index.contains(*spans[i].ParentSpanID)) {
      entry = i;
      break;
    }
  }
  t.Entry = spans[entry].Name;
  for (const auto& key : CallerKeys()) {
    if (const std::string& v = spans[entry].Attr(key); !v.empty()) {
      t.Caller = v;
      break;
    }
  }
  int64_t start = spans.front().start, end = spans.front().end;
  for (const auto& s : spans) end = std::max(end, s.end);
  t.StartedAt = StampNano(start);
  t.EndedAt = StampNano(end);
  t.DurationMs = DurationMs(start, end);

  t.Status = "ok";
  for (const auto& s : spans) {
    if (Denied(s)) {
      t.Status = "refused";
      break;
    }
    if (StatusRank(s.Status) > StatusRank(t.Status)) t.Status = s.Status;
  }

  Exchanges ex = ExchangesOf(spans);
  for (size_t i : ex.exchange) AddDistinct(t.Models, ModelOf(spans[i]));
  for (size_t i : ex.usage) {
    t.Tokens.Input = AddTokens(t.Tokens.Input, InputTokens(spans[i]));
    t.Tokens.Output = AddTokens(t.Tokens.Output, OutputTokens(spans[i]));
  }
  t.Tokens.Total = AddTokens(t.Tokens.Input, t.Tokens.Output);

  bool destination = false, runtime = false, gateway = false;
  for (const auto& s : spans) {
    AddDistinct(t.Services, s.Service);
    if (auto agent = AgentOf(s)) AddDistinct(t.Agents, *agent);
    AddDistinct(t.Sessions, s.Attr("gen_ai.conversation.id"));
    if (!destination && s.Kind == "destination") {
      destination = true;
      std::string d;
      for (const std::string& v : {ModelOf(s), s.Attr("optimize.destination"), s.Attr("endpoint"), s.Name}) {
        if (!v.empty()) {
          d = v;
          break;
        }
      }
      t.Destination = d;
    }
    runtime = runtime || s.Capture == "runtime";
    gateway = gateway || s.Capture == "gateway";
  }
  if (!destination && !ex.exchange.empty()) {
    if (std::string m = ModelOf(spans[ex.exchange.front()]); !m.empty()) t.Destination = m;
  }
  if (runtime) t.Captures.push_back("runtime");
  if (gateway) t.Captures.push_back("gateway");
  t.SpanCount = static_cast<int64_t>(spans.size());
  return t;
}

void WriteSpan(json::Writer& w, const StoredSpan& s) {
  w.BeginObject();
  w.Key("spanId").String(s.SpanID);
  w.Key("parentSpanId");
  WriteOptional(w, s.ParentSpanID);
  w.Key("name").String(s.Name);
  w.Key("kind").String(s.Kind);
  w.Key("service").String(s.Service);
  w.Key("component");
  WriteOptional(w, s.Component);
  w.Key("startedAt").String(s.StartedAt);
  w.Key("endedAt").String(s.EndedAt);
  w.Key("durationMs").Double(s.DurationMs);
  w.Key("status").String(s.Status);
  w.Key("capture").String(s.Capture);
  w.Key("attributes");
  WriteMap(w, s.Attributes);
  w.Key("events").BeginArray();
  for (const auto& e : s.Events) {
    w.BeginObject().Key("name").String(e.Name).Key("at").String(e.At).Key("attributes");
    WriteMap(w, e.Attributes);
    w.EndObject();
  }
  w.EndArray();
  if (s.Content) {
    w.Key("content").BeginObject();
    if (s.Content->Prompt) w.Key("prompt").String(*s.Content->Prompt);
    if (s.Content->Response) w.Key("response").String(*s.Content->Response);
    if (s.Content->ToolArguments) w.Key("toolArguments").String(*s.Content->ToolArguments);
    if (s.Content->ToolResult) w.Key("toolResult").String(*s.Content->ToolResult);
    w.EndObject();
  }
  w.EndObject();
}

void WriteSummary(json::Writer& w, const TraceSummary& s) {
  w.BeginObject();
  w.Key("traceId").String(s.TraceID);
  w.Key("startedAt").String(s.StartedAt);
  w.Key("endedAt").String(s.EndedAt);
  w.Key("durationMs").Double(s.DurationMs);
  w.Key("entry").String(s.Entry);
  w.Key("caller");
  WriteOptional(w, s.Caller);
  w.Key("destination");
  WriteOptional(w, s.Destination);
  w.Key("services");
  WriteStrings(w, s.Services);
  w.Key("agents");
  WriteStrings(w, s.Agents);
  w.Key("sessions");
  WriteStrings(w, s.Sessions);
  w.Key("models");
  WriteStrings(w, s.Models);
  w.Key("tokens").BeginObject().Key("input").Int(s.Tokens.Input).Key("output").Int(s.Tokens.Output)
      .Key("total").Int(s.Tokens.Total).EndObject();
  w.Key("status").String(s.Status);
  w.Key("captures");
  WriteStrings(w, s.Captures);
  w.Key("spanCount").Int(s.SpanCount);
  w.EndObject();
}

}  // namespace vexa::companion::traces::spans
