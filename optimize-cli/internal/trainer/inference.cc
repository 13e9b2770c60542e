// Chat completions of a serving endpoint: the request body, the whole answer of Send, and the
// streamed answer of SendStreaming, whose pieces reach the caller as their events arrive and
// whose tool calls are gathered from their pieces.
#include <cmath>
#include <map>

#include "internal/base/format.h"
#include "internal/base/urlx.h"
#include "internal/optimizeenv/optimizeenv.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::trainer {

namespace inference_detail {

// The members of an answer (whole, or one event of a stream) that are read.
struct ChatFunction {
  std::string Name;
  std::string Arguments;
};
void Describe(json::Fields& f, ChatFunction& v) {
  f.Text("name", v.Name);
  f.Text("arguments", v.Arguments);
}

struct ChatToolCall {
  std::optional<int64_t> Index;
  std::string ID;
  ChatFunction Function;
};
void Describe(json::Fields& f, ChatToolCall& v) {
  f.Int64("index", v.Index);
  f.Text("id", v.ID);
  f.Record("function", v.Function);
}

struct ChatReply {
  std::string Content;
  std::string Reasoning;
  std::string ReasoningContent;
  std::vector<ChatToolCall> ToolCalls;
  // Models name their reasoning one way or the other.
  const std::string& reasoning() const { return Reasoning.empty() ? ReasoningContent : Reasoning; }
};
void Describe(json::Fields& f, ChatReply& v) {
  f.Text("content", v.Content);
  f.Text("reasoning", v.Reasoning);
  f.Text("reasoning_content", v.ReasoningContent);
  f.List("tool_calls", v.ToolCalls);
}

struct ChatChoice {
  std::optional<ChatReply> Message;
  std::optional<ChatReply> Delta;
};
void Describe(json::Fields& f, ChatChoice& v) {
  f.Record("message", v.Message);
  f.Record("delta", v.Delta);
}

struct ChatUsage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
};
void Describe(json::Fields& f, ChatUsage& v) {
  f.Int64("prompt_tokens", v.PromptTokens);
  f.Int64("completion_tokens", v.CompletionTokens);
}

struct ChatResponse {
  std::string Model;
  std::vector<ChatChoice> Choices;
  std::optional<ChatUsage> Usage;
};
void Describe(json::Fields& f, ChatResponse& v) {
  f.Text("model", v.Model);
  f.List("choices", v.Choices);
  f.Record("usage", v.Usage);
}

std::optional<InferenceUsage> UsageOf(const std::optional<ChatUsage>& u) {
  if (!u) return std::nullopt;
  return InferenceUsage{u->PromptTokens, u->CompletionTokens};
}

std::string Path(std::string_view endpoint) {
  return "/endpoints/" + url::PathEscape(endpoint) + "/chat/completions";
}

void Message(json::Writer& w, std::string_view role, std::string_view content) {
  w.BeginObject().Key("role").String(role).Key("content").String(content).EndObject();
}

// The tool calls of a streamed answer, put together from their pieces: a piece names its call
// by index; one without an index starts the next call (keyed by the count so far).
class ToolCalls {
 public:
  void Add(const std::vector<ChatToolCall>& pieces) {
    for (const ChatToolCall& p : pieces) {
      const int64_t key = p.Index ? *p.Index : static_cast<int64_t>(order_.size());
      auto [it, fresh] = calls_.try_emplace(key);
      if (fresh) order_.push_back(key);
      if (!p.ID.empty()) it->second.ID = p.ID;
      it->second.Name += p.Function.Name;
      it->second.Arguments += p.Function.Arguments;
    }
  }
  // In the order the calls first appeared.
  std::vector<ToolCall> Assembled() const {
    std::vector<ToolCall> out;
    out.reserve(order_.size());
    for (int64_t key : order_) out.push_back(calls_.at(key));
    return out;
  }

 private:
  std::vector<int64_t> order_;
  std::map<int64_t, ToolCall> calls_;
};

}  // namespace inference_detail

namespace infd = inference_detail;

void Describe(json::Fields& f, InferenceUsage& v) {
  f.Int64("inputTokens", v.InputTokens);
  f.Int64("outputTokens", v.OutputTokens);
}

void Describe(json::Fields& f, ToolCall& v) {
  f.Text("id", v.ID, json::Omit::kEmpty);
  f.Text("name", v.Name);
  f.Text("arguments", v.Arguments);
}

void Describe(json::Fields& f, InferenceResponse& v) {
  f.Text("model", v.Model);
  f.Text("output", v.Output);
  f.Record("usage", v.Usage);
  f.Text("reasoning", v.Reasoning, json::Omit::kEmpty);
  f.List("toolCalls", v.ToolCalls, json::Omit::kEmpty);
}

Result<std::string> InferenceRequest::Wire(bool stream) const {
  json::Writer w;
  w.BeginObject().Key("model").String(Model).Key("messages").BeginArray();
  if (!System.empty()) infd::Message(w, "system", System);
  infd::Message(w, "user", Prompt);
  w.EndArray();
  if (stream) w.Key("stream").Bool(true);
  if (MaxTokens != 0) w.Key("max_tokens").Int(MaxTokens);
  if (Temperature) w.Key("temperature").Double(*Temperature);
  if (!Tools.empty()) w.Key("tools").Raw(Tools.Text);
  w.EndObject();
  return w.Finish();
}

Result<InferenceResponse> Client::Send(std::string_view endpoint, const InferenceRequest& request) {
  VEXA_TRY(std::string body, request.Wire(false));
  infd::ChatResponse answer;
  VEXA_CHECK(Send("POST", infd::Path(endpoint), {}, "application/json", body, &answer));
  InferenceResponse out;
  out.Model = answer.Model;
  out.Usage = infd::UsageOf(answer.Usage);
  out.Finished = true;
  for (const infd::ChatChoice& choice : answer.Choices) {
    if (!choice.Message) continue;
    out.Output = choice.Message->Content;
    out.Reasoning = choice.Message->reasoning();
    for (const infd::ChatToolCall& call : choice.Message->ToolCalls) {
      out.ToolCalls.push_back(ToolCall{call.ID, call.Function.Name, call.Function.Arguments});
    }
    break;
  }
  return out;
}

Result<void> Client::SendStreaming(const Context& ctx, std::string_view endpoint,
                                   const PieceFunc& piece, const InferenceRequest& request,
                                   InferenceResponse& out) {
  out = InferenceResponse{};
  VEXA_TRY(std::string body, request.Wire(true));
  const std::string path = infd::Path(endpoint);
  const std::string address = URL(path);
  const std::string shown = optimizeenv::Redacted(address);
  if (Recorder) Recorder->Record("POST", path);
  const client::HTTP http = Http.Streaming();
  curlx::Request req = http.NewRequest("POST", address);
  req.body = std::move(body);
  req.header.Set("Content-Type", "application/json");
  req.header.Set("Accept", "text/event-stream");
  VEXA_TRY(auth::Token token, client::Authorize(Auth, req));

  // The texts grow as pieces come; the result takes them when reading ends.
  std::string text;
  std::string reasoning;
  infd::ToolCalls calls;
  bool undecoded = false;
  std::optional<Error> ended;  // why the reading was stopped from here
  curlx::LineReader lines(Streams.MaxAnswerLine, [&](std::string_view line) -> Result<void> {
    if (!line.starts_with("data:")) return Ok();
    const std::string data = client::Trimmed(line.substr(5));
    // The end mark says the answer is whole; anything after it is still applied.
    if (data == "[DONE]") {
      out.Finished = true;
      return Ok();
    }
    if (data.empty()) return Ok();
    infd::ChatResponse event;
    if (auto r = json::DecodeRecord(data, event); !r.ok()) {
      undecoded = true;
      ended = Errorf("decoding answer from %s: %w", shown, r.error());
      return Error(curlx::kErrStopReading);
    }
    if (!event.Model.empty()) out.Model = event.Model;
    if (event.Usage) out.Usage = infd::UsageOf(event.Usage);
    for (const infd::ChatChoice& choice : event.Choices) {
      if (!choice.Delta) continue;
      calls.Add(choice.Delta->ToolCalls);
      // Reasoning first, then text: the model thought before it answered.
      for (const bool is_reasoning : {true, false}) {
        const std::string& p = is_reasoning ? choice.Delta->reasoning() : choice.Delta->Content;
        if (p.empty()) continue;
        (is_reasoning ? reasoning : text).append(p);
        if (auto r = piece(is_reasoning, p); !r.ok()) {
          ended = r.error();
          return Error(curlx::kErrStopReading);
        }
      }
    }
    return Ok();
  });

  StreamedAnswer answer;
  answer.Attach(req, lines);

  auto resp = http.Do(ctx, req);
  if (answer.Unanswered(resp)) {
    out = InferenceResponse{};
    return client::TransportFailure(
        "POST", address, resp.ok() ? Error("the endpoint sent no answer") : resp.error());
  }
  if (answer.status >= 400) {
    out = InferenceResponse{};
    return PlainAPIError(answer.status, answer.error_body, address, token.Dev, req.header);
  }
  if (undecoded) return *ended;  // the texts and calls are not handed back
  out.Output = std::move(text);
  out.Reasoning = std::move(reasoning);
  out.ToolCalls = calls.Assembled();
  if (ended) return *ended;
  if (!resp.ok()) {
    return ReadingFailure(address, resp.error());
  }
  return Ok();
}

}  // namespace vexa::optimize::trainer
