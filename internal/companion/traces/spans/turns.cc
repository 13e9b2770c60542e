// Facts and turns derived from a trace's spans.
#include "internal/companion/traces/spans/turns.h"

#include <algorithm>

#include "internal/base/json_any.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"

namespace vexa::companion::traces::spans {

namespace {

bool IsToolSpan(const StoredSpan& s) { return s.Kind == "tool-call" || s.Kind == "mcp-call"; }

std::string ToolName(const StoredSpan& s) {
  const std::string& n = s.Attr("gen_ai.tool.name");
  return n.empty() ? s.Name : n;
}

// The span itself when it names an agent, else its nearest ancestor that does.
std::optional<size_t> AgentSpan(const std::vector<StoredSpan>& spans,
                                const std::map<std::string, size_t>& index, size_t i) {
  if (AgentOf(spans[i])) return i;
  std::optional<size_t> found;
  WalkAncestors(spans, index, i, [&](size_t a) {
    if (AgentOf(spans[a])) found = a;
    return !found.has_value();
  });
  return found;
}

AgentFacts& AgentEntry(Facts& f, const StoredSpan& s) {
  auto key = std::make_pair(s.Service, *AgentOf(s));
  auto [it, made] = f.agents.try_emplace(key);
  if (made) {
    it->second.first = s.start;
    it->second.last = s.end;
  }
  return it->second;
}

std::string JoinBlankLine(const std::vector<std::string>& texts) { return text::Join(texts, "\n\n"); }

// A JSON member of a message or part read as text: absent and null give "", a string its
// value, anything else fails the whole message as a wrong type would.
bool StringMember(const json::Any& obj, std::string_view name, std::string* out) {
  const json::Any* m = obj.Find(name);
  if (m == nullptr || m->is_null()) return true;
  if (!m->is_string()) return false;
  *out = m->text;
  return true;
}

std::string RawMember(const json::Any& obj, std::string_view name, std::string_view source) {
  const json::Any* m = obj.Find(name);
  return m == nullptr ? std::string() : std::string(json::SourceOf(*m, source));
}

std::optional<GenAIMessage> MessageOf(const json::Any& v, std::string_view source) {
  GenAIMessage m;
  if (v.is_null()) return m;
  if (!v.is_object()) return std::nullopt;
  if (!StringMember(v, "role", &m.Role)) return std::nullopt;
  m.Content = RawMember(v, "content", source);
  if (const json::Any* parts = v.Find("parts"); parts != nullptr && !parts->is_null()) {
    if (!parts->is_array()) return std::nullopt;
    for (const auto& p : parts->items) {
      GenAIPart part;
      if (p.is_null()) {
        m.Parts.push_back(part);
        continue;
      }
      if (!p.is_object() || !StringMember(p, "type", &part.Type)) return std::nullopt;
      part.Content = RawMember(p, "content", source);
      part.Response = RawMember(p, "response", source);
      part.Result = RawMember(p, "result", source);
      m.Parts.push_back(std::move(part));
    }
  }
  return m;
}

void WriteRaw(json::Writer& w, const std::string& raw) {
  if (raw.empty()) {
    w.Null();
  } else {
    w.Raw(raw);
  }
}

}  // namespace

std::string RawText(const std::string& raw) {
  std::string_view t = text::TrimSpace(raw);
  if (t.empty() || t == "null") return "";
  if (t.front() == '"') {
    auto v = json::ParseAny(t);
    if (v.ok() && v->is_string()) return v->text;
  }
  return raw;
}

std::string GenAIMessage::Text(const std::vector<std::string>& types) const {
  auto wanted = [&](const std::string& t) { return std::find(types.begin(), types.end(), t) != types.end(); };
  if (Parts.empty()) return wanted("text") ? RawText(Content) : "";
  std::vector<std::string> texts;
  for (const auto& p : Parts) {
    if (!wanted(p.Type)) continue;
    std::string t = RawText(p.Content);
    if (p.Type == "tool_call_response") {
      // An empty response (absent, null or "") leaves the result to speak.
      t = RawText(p.Response);
      if (t.empty()) t = RawText(p.Result);
    }
    if (!t.empty()) texts.push_back(std::move(t));
  }
  return JoinBlankLine(texts);
}

std::vector<GenAIMessage> ReadMessages(const std::string& text) {
  if (text.empty()) return {};
  auto v = json::ParseAny(text);
  if (!v.ok()) return {};
  if (v->is_array()) {
    std::vector<GenAIMessage> out;
    for (const auto& item : v->items) {
      auto m = MessageOf(item, text);
      if (!m) return {};
      out.push_back(std::move(*m));
    }
    return out;
  }
  if (v->is_null()) return {};
  if (auto m = MessageOf(*v, text)) return {std::move(*m)};
  return {};
}

std::string AsJSON(const std::string& text) {
  if (text.empty()) return "null";
  if (json::ParseAny(text).ok()) return text;
  return json::EncodeString(text);
}

Properties PropertiesOf(const std::vector<StoredSpan>& spans) {
  Properties props;
  for (const auto& s : spans) {
    for (const auto& [key, value] : s.Attributes) {
      std::string name;
      if (key.starts_with("app.")) {
        name = key.substr(4);
      } else if (key.starts_with("agent.")) {
        name = key;
      } else {
        continue;
      }
      if (value.empty()) continue;
      auto& list = props[name];
      if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
    }
  }
  for (auto& [name, list] : props) std::sort(list.begin(), list.end());
  return props;
}

std::string ContentText(const std::vector<StoredSpan>& spans) {
  std::vector<std::string> texts;
  for (const auto& s : spans) {
    if (!s.Content) continue;
    for (const auto* t : {&s.Content->Prompt, &s.Content->Response, &s.Content->ToolArguments,
                          &s.Content->ToolResult}) {
      if (*t && !(*t)->empty()) texts.push_back(text::ToLowerUnicode(**t));
    }
  }
  return text::Join(texts, "\n");
}

Turn TurnOf(const std::string& trace_id, const std::vector<StoredSpan>& spans,
            const TraceSummary& summary) {
  Turn turn;
  turn.At = summary.StartedAt;
  turn.FlowID = trace_id;
  turn.Agent = summary.Agents.empty() ? "" : summary.Agents.front();
  turn.Properties = PropertiesOf(spans);
  const StoredSpan* m = nullptr;
  for (const auto& s : spans) {
    if (IsToolSpan(s)) {
      Call c;
      c.Kind = s.Kind == "mcp-call" ? "mcp" : "tool";
      c.Name = ToolName(s);
      c.Request = AsJSON(s.Content && s.Content->ToolArguments ? *s.Content->ToolArguments : "");
      c.Response = AsJSON(s.Content && s.Content->ToolResult ? *s.Content->ToolResult : "");
      c.Status = s.Status;
      c.DurationMs = s.DurationMs;
      turn.Calls.push_back(std::move(c));
    } else if (s.Kind == "model-call") {
      if (m == nullptr || s.start >= m->start) m = &s;
    }
  }
  if (m == nullptr) return turn;
  auto input = ReadMessages(m->Content && m->Content->Prompt ? *m->Content->Prompt : "");
  auto output = ReadMessages(m->Content && m->Content->Response ? *m->Content->Response : "");
  Reply reply;
  reply.Model = ModelOf(*m);
  reply.Tokens.Input = InputTokens(*m);
  reply.Tokens.Output = OutputTokens(*m);
  reply.Tokens.Total = AddTokens(reply.Tokens.Input, reply.Tokens.Output);
  reply.DurationMs = m->DurationMs;
  std::vector<std::string> answers, thinking, system;
  for (const auto& msg : output) {
    if (std::string t = msg.Text({"text"}); !t.empty()) answers.push_back(std::move(t));
    if (std::string t = msg.Text({"reasoning"}); !t.empty()) thinking.push_back(std::move(t));
  }
  for (const auto& msg : input) {
    std::string t = msg.Text({"text", "tool_call_response"});
    if (t.empty()) continue;
    if (msg.Role == "system") system.push_back(t);
    reply.Input.push_back({msg.Role, t});
    if (msg.Role == "user") turn.Caller = t;
  }
  reply.Text = JoinBlankLine(answers);
  if (!thinking.empty()) reply.Thinking = JoinBlankLine(thinking);
  if (!system.empty()) reply.SystemPrompt = JoinBlankLine(system);
  if (m->Status != "ok") {
    const std::string& type = m->Attr("error.type");
    reply.Failure = Failure{type.empty() ? m->Status : type};
  }
  turn.Reply = std::move(reply);
  return turn;
}

Facts Derive(const std::string& trace_id, const std::vector<StoredSpan>& spans) {
  Facts f;
  f.summary = Summarize(trace_id, spans);
  Exchanges ex = ExchangesOf(spans);
  f.start = spans.front().start;
  FlowRow& row = f.row;
  row.Kind = "flow";
  row.ID = trace_id;
  row.Title = f.summary.Entry;
  row.StartedAt = f.summary.StartedAt;
  row.EndedAt = f.summary.EndedAt;
  row.DurationMs = f.summary.DurationMs;
  row.Components = f.summary.Agents;
  row.Sessions = f.summary.Sessions;
  row.Models = f.summary.Models;
  row.Tokens.Input = f.summary.Tokens.Input;
  row.Tokens.Output = f.summary.Tokens.Output;
  row.Tokens.Total = f.summary.Tokens.Total;
  row.ModelCalls = static_cast<int64_t>(ex.exchange.size());
  row.Status = f.summary.Status;
  row.TraceIDs = {trace_id};
  row.Properties = PropertiesOf(spans);

  int64_t gateway_requests = 0;
  for (const auto& s : spans) {
    if (s.Kind == "request" && s.Capture == "gateway") ++gateway_requests;
    if (IsToolSpan(s)) {
      ++row.ToolCalls;
      AddDistinct(f.tools, ToolName(s));
    }
    if (AgentOf(s)) {
      auto key = std::make_pair(s.Service, *AgentOf(s));
      auto [it, made] = f.agents.try_emplace(key);
      if (made) {
        it->second.first = s.start;
        it->second.last = s.end;
      } else {
        it->second.first = std::min(it->second.first, s.start);
        it->second.last = std::max(it->second.last, s.end);
      }
    }
  }
  if (gateway_requests > 0) row.Gateway = GatewayCounts{gateway_requests, 0, 0};

  auto index = IndexByID(spans);
  for (size_t i : ex.exchange) {
    auto a = AgentSpan(spans, index, i);
    if (!a) continue;
    AgentFacts& entry = AgentEntry(f, spans[*a]);
    ++entry.calls;
    AddDistinct(entry.models, ModelOf(spans[i]));
  }
  for (size_t i : ex.usage) {
    const StoredSpan& s = spans[i];
    int64_t in = InputTokens(s), out = OutputTokens(s);
    if (auto a = AgentSpan(spans, index, i)) {
      AgentFacts& entry = AgentEntry(f, spans[*a]);
      entry.tokens.Input = AddTokens(entry.tokens.Input, in);
      entry.tokens.Output = AddTokens(entry.tokens.Output, out);
    }
    std::string conversation = s.Attr("gen_ai.conversation.id");
    if (conversation.empty()) {
      WalkAncestors(spans, index, i, [&](size_t a) {
        conversation = spans[a].Attr("gen_ai.conversation.id");
        return conversation.empty();
      });
    }
    if (conversation.empty() && f.summary.Sessions.size() == 1) conversation = f.summary.Sessions.front();
    if (conversation.empty()) continue;
    Tokens& t = f.shares[conversation][ModelOf(s)];
    t.Input = AddTokens(t.Input, in);
    t.Output = AddTokens(t.Output, out);
    t.Total = AddTokens(t.Total, AddTokens(in, out));
  }
  Turn turn = TurnOf(trace_id, spans, f.summary);
  f.caller = turn.Caller;
  return f;
}

int Earliest(const Facts& a, const Facts& b) {
  if (a.start != b.start) return a.start < b.start ? -1 : 1;
  return a.summary.TraceID.compare(b.summary.TraceID) < 0 ? -1 : (a.summary.TraceID == b.summary.TraceID ? 0 : 1);
}

int64_t FactsSize(const Facts& f) {
  int64_t n = 2048;
  if (f.caller) n += static_cast<int64_t>(f.caller->size());
  for (const auto& [name, values] : f.row.Properties) {
    n += static_cast<int64_t>(name.size());
    for (const auto& v : values) n += static_cast<int64_t>(v.size());
  }
  for (const auto& t : f.tools) n += static_cast<int64_t>(t.size());
  return n;
}

int64_t TurnSize(const Turn& t) {
  int64_t n = 1024;
  if (t.Caller) n += static_cast<int64_t>(t.Caller->size());
  if (t.Reply) {
    n += static_cast<int64_t>(t.Reply->Text.size());
    if (t.Reply->Thinking) n += static_cast<int64_t>(t.Reply->Thinking->size());
    if (t.Reply->SystemPrompt) n += static_cast<int64_t>(t.Reply->SystemPrompt->size());
    for (const auto& m : t.Reply->Input) n += static_cast<int64_t>(m.Text.size());
  }
  for (const auto& c : t.Calls) {
    n += static_cast<int64_t>(c.Name.size() + c.Request.size() + c.Response.size());
  }
  return n;
}

void WriteTokens(json::Writer& w, const Tokens& t) {
  w.BeginObject();
  w.Key("input").Int(t.Input).Key("output").Int(t.Output).Key("total").Int(t.Total);
  w.Key("cached").Int(t.Cached);
  if (t.CacheWrite != 0) w.Key("cacheWrite").Int(t.CacheWrite);
  if (t.Reasoning != 0) w.Key("reasoning").Int(t.Reasoning);
  w.EndObject();
}

namespace {

void WriteProperties(json::Writer& w, const Properties& props) {
  w.BeginObject();
  for (const auto& [name, values] : props) {
    w.Key(name);
    WriteStrings(w, values);
  }
  w.EndObject();
}

}  // namespace

void WriteFlowRow(json::Writer& w, const FlowRow& r) {
  w.BeginObject();
  w.Key("kind").String(r.Kind);
  w.Key("id").String(r.ID);
  w.Key("title");
  WriteOptional(w, r.Title);
  w.Key("startedAt").String(r.StartedAt);
  w.Key("endedAt").String(r.EndedAt);
  w.Key("durationMs").Double(r.DurationMs);
  w.Key("components");
  WriteStrings(w, r.Components);
  w.Key("sessions");
  WriteStrings(w, r.Sessions);
  w.Key("models");
  WriteStrings(w, r.Models);
  w.Key("tokens");
  WriteTokens(w, r.Tokens);
  w.Key("modelCalls").Int(r.ModelCalls);
  w.Key("toolCalls").Int(r.ToolCalls);
  w.Key("evaluations").BeginObject().Key("passed").Int(r.Evaluations.Passed)
      .Key("failed").Int(r.Evaluations.Failed).Key("inconclusive").Int(r.Evaluations.Inconclusive)
      .Key("error").Int(r.Evaluations.Error).EndObject();
  w.Key("gateway");
  if (r.Gateway) {
    w.BeginObject().Key("exchanges").Int(r.Gateway->Exchanges).Key("transforms").Int(r.Gateway->Transforms)
        .Key("cacheHits").Int(r.Gateway->CacheHits).EndObject();
  } else {
    w.Null();
  }
  w.Key("status").String(r.Status);
  w.Key("traceIds");
  WriteStrings(w, r.TraceIDs);
  w.Key("simulated").Bool(r.Simulated);
  w.Key("properties");
  WriteProperties(w, r.Properties);
  w.EndObject();
}

void WriteTurn(json::Writer& w, const Turn& t) {
  w.BeginObject();
  w.Key("index").Int(t.Index);
  w.Key("at").String(t.At);
  w.Key("flowId").String(t.FlowID);
  w.Key("caller");
  if (t.Caller) {
    w.BeginObject().Key("text").String(*t.Caller).EndObject();
  } else {
    w.Null();
  }
  w.Key("agent").String(t.Agent);
  w.Key("reply");
  if (t.Reply) {
    const Reply& r = *t.Reply;
    w.BeginObject();
    w.Key("text").String(r.Text);
    w.Key("thinking");
    WriteOptional(w, r.Thinking);
    w.Key("systemPrompt");
    WriteOptional(w, r.SystemPrompt);
    w.Key("input").BeginArray();
    for (const auto& m : r.Input) w.BeginObject().Key("role").String(m.Role).Key("text").String(m.Text).EndObject();
    w.EndArray();
    w.Key("model").String(r.Model);
    w.Key("tokens");
    WriteTokens(w, r.Tokens);
    w.Key("durationMs").Double(r.DurationMs);
    w.Key("failure");
    if (r.Failure) {
      w.BeginObject().Key("reason").String(r.Failure->Reason).Key("description").Null().EndObject();
    } else {
      w.Null();
    }
    w.EndObject();
  } else {
    w.Null();
  }
  w.Key("calls").BeginArray();
  for (const auto& c : t.Calls) {
    w.BeginObject().Key("kind").String(c.Kind).Key("name").String(c.Name).Key("request");
    WriteRaw(w, c.Request);
    w.Key("response");
    WriteRaw(w, c.Response);
    w.Key("status").String(c.Status).Key("durationMs").Double(c.DurationMs).EndObject();
  }
  w.EndArray();
  for (const char* empty : {"gateway", "evaluations", "classifications", "events"}) {
    w.Key(empty).BeginArray().EndArray();
  }
  w.Key("properties");
  WriteProperties(w, t.Properties);
  w.Key("intended").Null();
  w.Key("actual").Null();
  w.EndObject();
}

}  // namespace vexa::companion::traces::spans
