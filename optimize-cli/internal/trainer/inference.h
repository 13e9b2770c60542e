// What a chat request to a serving endpoint asks and what comes back: the model that answered,
// its text, its reasoning when it shows any, the tool calls it asked for and the tokens spent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_fields.h"
#include "internal/base/result.h"
#include "optimize-cli/internal/trainer/records.h"

namespace vexa::optimize::trainer {

// One system message (when given) and one user message put to the endpoint's model.
struct InferenceRequest {
  std::string Model;   // the name the endpoint serves the model under
  std::string Prompt;  // the user's message
  std::string System;  // none is sent when empty
  int64_t MaxTokens = 0;               // not sent when 0
  std::optional<double> Temperature;   // not sent when absent
  RawJSON Tools;                       // tool definitions passed through; not sent when empty

  // The request body; `stream` asks for the answer as server-sent events.
  Result<std::string> Wire(bool stream) const;
};

struct InferenceUsage {
  int64_t InputTokens = 0;
  int64_t OutputTokens = 0;
};
void Describe(json::Fields& f, InferenceUsage& v);

struct ToolCall {
  std::string ID;
  std::string Name;
  std::string Arguments;  // as the model wrote them
};
void Describe(json::Fields& f, ToolCall& v);

struct InferenceResponse {
  std::string Model;
  std::string Output;
  std::optional<InferenceUsage> Usage;
  std::string Reasoning;
  std::vector<ToolCall> ToolCalls;
  // The answer is known to be complete; never written.
  bool Finished = false;
};
void Describe(json::Fields& f, InferenceResponse& v);

// Receives each piece of a streamed answer as it arrives: reasoning (true) or reply text
// (false). An error stops the stream and is returned as it is.
using PieceFunc = std::function<Result<void>(bool reasoning, std::string_view piece)>;

}  // namespace vexa::optimize::trainer
