// What the service commands print of a running service's back office: the records they fill
// from its answers (entity ids, events, timers, states, workflow executions, agent interactions,
// autonomous agent instances and their timelines) and the text views of those records and of the
// back-office messages printed as they come (view descriptions, progress checks, watermarks,
// components, projections).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/base/tabwriter.h"
#include "internal/printer/text_printer.h"
#include "internal/template/value.h"

namespace pelmo::backoffice::component {
class CheckProgressResponse;
class UnverifiableSource;
class ViewDescription;
class ViewDescriptionColumn;
class Watermark;
}  // namespace pelmo::backoffice::component

namespace google::protobuf {
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace vexa::printer {

using Time = std::chrono::system_clock::time_point;

// A value of any type (a decoded payload), held as its JSON text; absent when there is none.
using AnyValue = std::optional<std::string>;

// An entity id; its JSON is the bare text.
struct EntityID {
  static constexpr std::string_view kTypeName = "printer.EntityID";
  std::string ID;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct EventSourcedEvent {
  static constexpr std::string_view kTypeName = "printer.EventSourcedEvent";
  std::string ComponentName;
  std::string EntityID;
  int64_t Sequence = 0;
  Time Timestamp;
  AnyValue Event;
  std::string EventType;
  std::string EventDetail;
  AnyValue State;
  std::string StateType;
  std::string StateDetail;
  std::string OriginRegion;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct RegisteredTimer {
  static constexpr std::string_view kTypeName = "printer.RegisteredTimer";
  std::string ID;
  std::string ComponentID;
  std::string MethodName;
  std::string WhenToRun;
  AnyValue Payload;
  std::string PayloadDetail;
  int64_t Retries = 0;
  int64_t MaxRetries = 0;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct ComponentState {
  static constexpr std::string_view kTypeName = "printer.ComponentState";
  std::string ComponentName;
  std::string ID;
  int64_t Sequence = 0;
  AnyValue State;
  std::string StateType;
  std::string StateDetail;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct ViewState {
  static constexpr std::string_view kTypeName = "printer.ViewState";
  std::string ViewID;
  std::string Table;
  std::string Subject;
  AnyValue State;
  std::string StateType;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct WorkflowExecutionStep {
  static constexpr std::string_view kTypeName = "printer.WorkflowExecutionStep";
  std::string Name;
  std::string Status;
  Time StartedAt;
  Time FinishedAt;
  AnyValue Input;
  AnyValue Result;
  int64_t Attempts = 0;
  std::string LastFailureMessage;
  std::string TriggeredBy;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct WorkflowExecution {
  static constexpr std::string_view kTypeName = "printer.WorkflowExecution";
  std::string TypeID;
  std::string WorkflowID;
  std::string Status;
  std::string StatusReason;
  AnyValue UserState;
  Time StartedAt;
  Time FinishedAt;
  std::chrono::nanoseconds TimedOutAfter{0};
  std::vector<WorkflowExecutionStep> Steps;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct InteractionMetadata {
  static constexpr std::string_view kTypeName = "printer.InteractionMetadata";
  Time CallStartedAt;
  Time CallFinishedAt;
  std::string FinishReason;
  std::map<std::string, std::string> ModelConfig;
  template <class V>
  void Visit(V& v) const;
};

struct TextMessageContent {
  static constexpr std::string_view kTypeName = "printer.TextMessageContent";
  std::string Value;
  template <class V>
  void Visit(V& v) const;
};

struct ImageURIMessageContent {
  static constexpr std::string_view kTypeName = "printer.ImageURIMessageContent";
  std::string URI;
  std::string DetailLevel;
  template <class V>
  void Visit(V& v) const;
};

struct MessageContent {
  static constexpr std::string_view kTypeName = "printer.MessageContent";
  std::optional<TextMessageContent> Text;
  std::optional<ImageURIMessageContent> ImageURI;
  template <class V>
  void Visit(V& v) const;
};

struct UserMessage {
  static constexpr std::string_view kTypeName = "printer.UserMessage";
  std::vector<MessageContent> Contents;
  template <class V>
  void Visit(V& v) const;
};

struct ToolCallResponse {
  static constexpr std::string_view kTypeName = "printer.ToolCallResponse";
  std::string ID;
  std::string Name;
  std::string Content;
  template <class V>
  void Visit(V& v) const;
};

struct ToolCall {
  static constexpr std::string_view kTypeName = "printer.ToolCall";
  std::string ID;
  std::string Name;
  std::string Arguments;
  std::string Response;
  template <class V>
  void Visit(V& v) const;
};

struct ModelResponse {
  static constexpr std::string_view kTypeName = "printer.ModelResponse";
  std::string ID;
  std::string Content;
  int32_t InputTokenCount = 0;
  int32_t OutputTokenCount = 0;
  std::vector<ToolCall> ToolCalls;
  template <class V>
  void Visit(V& v) const;
};

struct AgentTaskContext {
  static constexpr std::string_view kTypeName = "printer.AgentTaskContext";
  std::string AgentInstanceID;
  std::string TaskID;
  std::string TaskDescription;
  std::string TaskResultType;
  int32_t IterationNumber = 0;
  int32_t MaxIterations = 0;
  template <class V>
  void Visit(V& v) const;
};

struct AgentInteraction {
  static constexpr std::string_view kTypeName = "printer.AgentInteraction";
  std::string InteractionID;
  std::string SessionID;
  std::string AgentID;
  Time Timestamp;
  printer::InteractionMetadata InteractionMetadata;
  std::string SystemMessage;
  std::optional<printer::UserMessage> UserMessage;
  std::vector<ToolCallResponse> ToolCallResponses;
  std::vector<ModelResponse> ModelResponses;
  std::string FailureReason;
  std::string FailureDescription;
  std::optional<AgentTaskContext> TaskContext;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct AutonomousAgentTask {
  static constexpr std::string_view kTypeName = "printer.AutonomousAgentTask";
  std::string TaskID;
  std::string TaskName;
  template <class V>
  void Visit(V& v) const;
};

struct AutonomousAgentInstance {
  static constexpr std::string_view kTypeName = "printer.AutonomousAgentInstance";
  std::string ComponentName;
  std::string InstanceID;
  std::string FlowID;
  std::string Status;
  std::string Phase;
  bool Suspended = false;
  bool StopWhenDone = false;
  std::optional<Time> LastActivityAt;
  std::string Description;
  std::string Instructions;
  int32_t TotalInputTokens = 0;
  int32_t TotalOutputTokens = 0;
  std::optional<AutonomousAgentTask> CurrentTask;
  std::vector<std::string> PendingTaskIDs;
  std::string SuspendReason;
  std::string StopReason;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

struct AgentCoordinationEvent {
  static constexpr std::string_view kTypeName = "printer.AgentCoordinationEvent";
  std::string CoordinationID;
  std::string AgentID;
  std::string AgentInstanceID;
  Time Timestamp;
  std::string EventType;
  std::string Summary;
  // The event's message in the plain record form (field names as keys).
  AnyValue Details;
  template <class V>
  void Visit(V& v) const;
};

struct AutonomousAgentTimelineEntry {
  static constexpr std::string_view kTypeName = "printer.AutonomousAgentTimelineEntry";
  std::optional<AgentInteraction> Interaction;
  std::optional<AgentCoordinationEvent> CoordinationEvent;
  template <class V>
  void Visit(V& v) const;
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// A component kind as the tables show it: the short name of a known kind, others unchanged.
std::string componentTypeText(const std::string& type);
// The status word of an instance with its note: "Active (stops when done)", "Stopped (<stop
// reason>)", "Suspended (<suspend reason>)", or the word alone when there is no note.
std::string formatAutonomousAgentStatus(const AutonomousAgentInstance& a);
// "model: %s, iteration: %d/%d, tokens: %d|%d" and the failure, for the agent timeline.
std::string modelCallSummary(const AgentInteraction& i);
// Why a source of a progress check could not be verified.
std::string unverifiableReason(const pelmo::backoffice::component::UnverifiableSource& s);
// The duration text of a duration rounded to the nearest millisecond, halves away from zero.
std::string formatLag(std::chrono::nanoseconds d);

Result<void> printServiceViewDescription(const TextPrinter& tp,
                                         const pelmo::backoffice::component::ViewDescription& v);
Result<void> printViewColumns(
    const TextPrinter& tp,
    const google::protobuf::RepeatedPtrField<pelmo::backoffice::component::ViewDescriptionColumn>& columns);
Result<void> printCheckProgress(const TextPrinter& tp,
                                const pelmo::backoffice::component::CheckProgressResponse& p);
Result<void> printWatermark(const TextPrinter& tp, const pelmo::backoffice::component::Watermark& w);
Result<void> printWorkflowExecution(TabWriter& tw, std::string_view userState,
                                    const WorkflowExecution& e);

// Registers the back-office views and the ledger views with the text printer. Safe to call more
// than once; RegisterViews calls it.
void RegisterBackofficeViews();

}  // namespace vexa::printer
