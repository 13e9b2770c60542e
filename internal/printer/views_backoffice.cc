// The text views of a running service's back office, and the JSON and template forms of the
// records the service commands fill for them.
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/json_nlohmann.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/printer/backoffice.h"
#include "internal/printer/formatting.h"
#include "internal/printer/ledger.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "api/enum_text.h"
#include "api/json_forms.h"
#include "pelmo/admin/v1alpha/admin.pb.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"
#include "pelmo/protocol/discovery.pb.h"

namespace vexa::printer {

namespace backoffice_detail {

namespace cb = pelmo::backoffice::component;
namespace admin = pelmo::admin::v1alpha;

// ---- JSON and template forms ----------------------------------------------------------------
//
// Each record lists its members once (Visit); these two visitors turn that list into its JSON
// encoding and into what templates see.

std::string TimeText(Time t) {
  // The zero time reads as the first instant of year 1, as every other zero time the program
  // writes.
  if (t == Time{}) return "0001-01-01T00:00:00Z";
  return FormatRFC3339Nano(t);
}

class JsonOut {
 public:
  explicit JsonOut(json::Writer& w) : w_(w) {}
  void Text(const char*, const char* key, const std::string& v, bool omit = false) {
    if (omit && v.empty()) return;
    w_.Key(key).String(v);
  }
  void Int(const char*, const char* key, int64_t v) { w_.Key(key).Int(v); }
  void Bool(const char*, const char* key, bool v) { w_.Key(key).Bool(v); }
  void TimeV(const char*, const char* key, Time t) { w_.Key(key).String(TimeText(t)); }
  void OptTime(const char*, const char* key, const std::optional<Time>& t) {
    if (t) w_.Key(key).String(TimeText(*t));
  }
  void Duration(const char*, const char* key, std::chrono::nanoseconds d) {
    if (d.count() != 0) w_.Key(key).Int(d.count());
  }
  void Any(const char*, const char* key, const AnyValue& v) {
    if (v) w_.Key(key).Raw(*v);
  }
  void Map(const char*, const char* key, const std::map<std::string, std::string>& m) {
    if (m.empty()) return;
    w_.Key(key).BeginObject();
    for (const auto& [k, v] : m) w_.Key(k).String(v);
    w_.EndObject();
  }
  void Texts(const char*, const char* key, const std::vector<std::string>& items, bool omit) {
    if (omit && items.empty()) return;
    w_.Key(key).BeginArray();
    for (const auto& s : items) w_.String(s);
    w_.EndArray();
  }
  template <class R>
  void Rec(const char*, const char* key, const R& r) {
    w_.Key(key);
    Object(r);
  }
  template <class R>
  void OptRec(const char*, const char* key, const std::optional<R>& r) {
    if (!r) return;
    w_.Key(key);
    Object(*r);
  }
  template <class R>
  void List(const char*, const char* key, const std::vector<R>& items, bool omit) {
    if (omit && items.empty()) return;
    w_.Key(key).BeginArray();
    for (const R& r : items) Object(r);
    w_.EndArray();
  }
  template <class R>
  void Object(const R& r) {
    w_.BeginObject();
    r.Visit(*this);
    w_.EndObject();
  }

 private:
  json::Writer& w_;
};

// A decoded payload as templates see it; the value owns its data, as the record it comes from
// may be gone when the template runs.
tmpl::Value OwnedJsonValue(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::object: {
      std::map<std::string, tmpl::Value, std::less<>> entries;
      for (const auto& [k, e] : j.items()) entries.emplace(k, OwnedJsonValue(e));
      return tmpl::Value::MakeMap(std::move(entries));
    }
    case nlohmann::ordered_json::value_t::array: {
      std::vector<tmpl::Value> items;
      for (const auto& e : j) items.push_back(OwnedJsonValue(e));
      return tmpl::Value::MakeList(std::move(items));
    }
    case nlohmann::ordered_json::value_t::string: return tmpl::Value::String(j.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean: return tmpl::Value::Bool(j.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return tmpl::Value::Int(j.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return tmpl::Value::Uint(j.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return tmpl::Value::Float(j.get<double>());
    default: return tmpl::Value::Nil();
  }
}

tmpl::Value AnyTemplate(const AnyValue& v) {
  if (!v) return tmpl::Value::Nil();
  auto doc = json::Parse(*v);
  return doc.ok() ? OwnedJsonValue(*doc) : tmpl::Value::String(*v);
}

class TemplateOut {
 public:
  void Text(const char* name, const char*, const std::string& v, bool = false) {
    members_.emplace_back(name, tmpl::Value::String(v));
  }
  void Int(const char* name, const char*, int64_t v) { members_.emplace_back(name, tmpl::Value::Int(v)); }
  void Bool(const char* name, const char*, bool v) { members_.emplace_back(name, tmpl::Value::Bool(v)); }
  void TimeV(const char* name, const char*, Time t) {
    members_.emplace_back(name, tmpl::Value::String(TimeText(t)));
  }
  void OptTime(const char* name, const char*, const std::optional<Time>& t) {
    members_.emplace_back(name, t ? tmpl::Value::String(TimeText(*t)) : tmpl::Value::NilOf("*time.Time"));
  }
  void Duration(const char* name, const char*, std::chrono::nanoseconds d) {
    members_.emplace_back(name, tmpl::Value::String(FormatDuration(d)));
  }
  void Any(const char* name, const char*, const AnyValue& v) { members_.emplace_back(name, AnyTemplate(v)); }
  void Map(const char* name, const char*, const std::map<std::string, std::string>& m) {
    std::map<std::string, tmpl::Value, std::less<>> entries;
    for (const auto& [k, v] : m) entries.emplace(k, tmpl::Value::String(v));
    members_.emplace_back(name, tmpl::Value::MakeMap(std::move(entries)));
  }
  void Texts(const char* name, const char*, const std::vector<std::string>& items, bool) {
    std::vector<tmpl::Value> values;
    for (const auto& s : items) values.push_back(tmpl::Value::String(s));
    members_.emplace_back(name, tmpl::Value::MakeList(std::move(values)));
  }
  template <class R>
  void Rec(const char* name, const char*, const R& r) {
    members_.emplace_back(name, Of(r));
  }
  template <class R>
  void OptRec(const char* name, const char*, const std::optional<R>& r) {
    members_.emplace_back(name, r ? Of(*r) : tmpl::Value::NilOf("*" + std::string(R::kTypeName)));
  }
  template <class R>
  void List(const char* name, const char*, const std::vector<R>& items, bool) {
    std::vector<tmpl::Value> values;
    for (const R& r : items) values.push_back(Of(r));
    members_.emplace_back(name, tmpl::Value::MakeList(std::move(values)));
  }
  template <class R>
  static tmpl::Value Of(const R& r) {
    TemplateOut out;
    r.Visit(out);
    return tmpl::Value::MakeRecord(std::string(R::kTypeName), std::move(out.members_));
  }

 private:
  std::vector<std::pair<std::string, tmpl::Value>> members_;
};

// ---- texts the views share --------------------------------------------------------------------

Result<std::string> CompactJson(const AnyValue& v) {
  if (!v) return std::string("null");
  json::Writer w(json::Compact());
  w.Raw(*v);
  return w.Finish();
}

// The short JSON: at most 50 bytes, else 47 and "...".
Result<std::string> ShortJson(const AnyValue& v) {
  VEXA_TRY(std::string s, CompactJson(v));
  return limitJSON(std::move(s));
}

// The cut JSON: at most 50 bytes, else 49 and "…".
Result<std::string> CutJson(const AnyValue& v) {
  VEXA_TRY(std::string s, CompactJson(v));
  return text::CutWithEllipsis(s, 50);
}

std::string ModelName(const InteractionMetadata& m) {
  auto it = m.ModelConfig.find("modelName");
  return it == m.ModelConfig.end() ? "" : it->second;
}

std::pair<int64_t, int64_t> TokenSums(const AgentInteraction& i) {
  int64_t in = 0, out = 0;
  for (const auto& r : i.ModelResponses) {
    in += r.InputTokenCount;
    out += r.OutputTokenCount;
  }
  return {in, out};
}

// ---- views ------------------------------------------------------------------------------------

template <class T>
std::vector<T>& Rows(const Output& v) {
  return *v.records<T>();
}

Result<void> EntityIDsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\n"));
  for (const auto& id : Rows<EntityID>(v)) VEXA_CHECK(tw.Printf("%s\t\n", id.ID));
  return tw.Flush();
}

Result<void> EventsView(const TextPrinter& tp, const Output& v) {
  const auto& events = Rows<EventSourcedEvent>(v);
  bool wide = false;
  for (const auto& e : events) wide = wide || e.State.has_value() || !e.StateDetail.empty();
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write(wide ? "SEQUENCE\tTIMESTAMP\tTYPE\tEVENT\tSTATE\t\n" : "SEQUENCE\tTIMESTAMP\tTYPE\tEVENT\t\n"));
  for (const auto& e : events) {
    std::string event = e.EventDetail;
    if (event.empty()) {
      VEXA_TRY(std::string cut, CutJson(e.Event));
      event = std::move(cut);
    }
    if (!wide) {
      VEXA_CHECK(tw.Printf("%d\t%s\t%s\t%s\t\n", e.Sequence, formatLocalTime(e.Timestamp), e.EventType, event));
      continue;
    }
    std::string state = e.StateDetail;
    if (state.empty() && e.State) {
      VEXA_TRY(std::string cut, CutJson(e.State));
      state = std::move(cut);
    }
    VEXA_CHECK(tw.Printf("%d\t%s\t%s\t%s\t%s\t\n", e.Sequence, formatLocalTime(e.Timestamp), e.EventType,
                         event, state));
  }
  return tw.Flush();
}

Result<void> TimersView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("WHEN TO RUN\tID\tCOMPONENT ID\tMETHOD NAME\t\n"));
  for (const auto& t : Rows<RegisteredTimer>(v)) {
    std::string payload = t.PayloadDetail;
    if (payload.empty()) {
      VEXA_TRY(std::string cut, CutJson(t.Payload));
      payload = std::move(cut);
    }
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", t.WhenToRun, t.ID, t.ComponentID, t.MethodName, payload));
  }
  return tw.Flush();
}

Result<void> ComponentStateView(const TextPrinter& tp, const Output& v) {
  const ComponentState& s = *v.record<ComponentState>();
  std::string state = s.StateDetail;
  if (state.empty()) {
    VEXA_TRY(std::string short_json, ShortJson(s.State));
    state = std::move(short_json);
  }
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("SEQUENCE\tTYPE\tSTATE\t\n"));
  VEXA_CHECK(tw.Printf("%d\t%s\t%s\t\n", s.Sequence, s.StateType, state));
  return tw.Flush();
}

Result<void> ViewStateView(const TextPrinter& tp, const Output& v) {
  const ViewState& s = *v.record<ViewState>();
  VEXA_TRY(std::string state, ShortJson(s.State));
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("TYPE\tSTATE\t\n"));
  VEXA_CHECK(tw.Printf("%s\t%s\t\n", s.StateType, state));
  return tw.Flush();
}

Result<void> WorkflowExecutionView(const TextPrinter& tp, const Output& v) {
  const WorkflowExecution& e = *v.record<WorkflowExecution>();
  VEXA_TRY(std::string user_state, ShortJson(e.UserState));
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(printWorkflowExecution(tw, user_state, e));
  return tw.Flush();
}

Result<void> AgentInteractionsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("TIMESTAMP\tID\tMODEL\tSESSION_ID\tTOKENS \t\n"));
  for (const auto& i : Rows<AgentInteraction>(v)) {
    auto [in, out] = TokenSums(i);
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", formatLocalTime(i.Timestamp), i.InteractionID,
                         ModelName(i.InteractionMetadata), i.SessionID, Sprintf("%d/%d", in, out)));
  }
  return tw.Flush();
}

std::string CurrentTask(const AutonomousAgentInstance& a) {
  if (!a.CurrentTask) return "";
  return a.CurrentTask->TaskName.empty() ? a.CurrentTask->TaskID : a.CurrentTask->TaskName;
}

Result<void> AgentInstancesView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("INSTANCE ID\tSTATUS\tLAST ACTIVITY\tFLOW ID\tCURRENT TASK\tPENDING\tTOKENS\t\n"));
  for (const auto& a : Rows<AutonomousAgentInstance>(v)) {
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t%d\t%s\t\n", a.InstanceID, formatAutonomousAgentStatus(a),
                         a.LastActivityAt ? formatLocalTime(*a.LastActivityAt) : "", a.FlowID,
                         CurrentTask(a), a.PendingTaskIDs.size(),
                         Sprintf("%d/%d", a.TotalInputTokens, a.TotalOutputTokens)));
  }
  return tw.Flush();
}

Result<void> AgentInstanceView(const TextPrinter& tp, const Output& v) {
  const AutonomousAgentInstance& a = *v.record<AutonomousAgentInstance>();
  TabWriter tw = tp.newTabWriter();
  // The lines are few and short; only the flush can fail in a way worth reporting.
  (void)tw.Printf("Component:\t%s\t\n", a.ComponentName);
  (void)tw.Printf("Instance ID:\t%s\t\n", a.InstanceID);
  if (!a.FlowID.empty()) (void)tw.Printf("Flow ID:\t%s\t\n", a.FlowID);
  (void)tw.Printf("Status:\t%s\t\n", formatAutonomousAgentStatus(a));
  if (a.LastActivityAt) (void)tw.Printf("Last activity:\t%s\t\n", formatLocalTime(*a.LastActivityAt));
  if (!a.Description.empty()) (void)tw.Printf("Description:\t%s\t\n", truncateText(a.Description, 80));
  if (!a.Instructions.empty()) (void)tw.Printf("Instructions:\t%s\t\n", truncateText(a.Instructions, 80));
  (void)tw.Printf("Tokens (in/out):\t%d/%d\t\n", a.TotalInputTokens, a.TotalOutputTokens);
  if (a.CurrentTask) (void)tw.Printf("Current task:\t%s\t\n", CurrentTask(a));
  if (!a.PendingTaskIDs.empty()) {
    (void)tw.Printf("Pending tasks:\t%s\t\n", text::Join(a.PendingTaskIDs, ", "));
  }
  return tw.Flush();
}

Result<void> AgentTimelineView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("TIMESTAMP\tAGENT\tINSTANCE\tTYPE\tSUMMARY\t\n"));
  for (const auto& e : Rows<AutonomousAgentTimelineEntry>(v)) {
    if (e.Interaction) {
      const AgentInteraction& i = *e.Interaction;
      VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", formatLocalTime(i.Timestamp), i.AgentID, i.SessionID,
                           "ModelCall", modelCallSummary(i)));
    } else if (e.CoordinationEvent) {
      const AgentCoordinationEvent& c = *e.CoordinationEvent;
      VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t\n", formatLocalTime(c.Timestamp), c.AgentID,
                           c.AgentInstanceID, c.EventType, c.Summary));
    }
  }
  return tw.Flush();
}

Result<void> DiscoveredComponentsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\tTYPE\tTYPE NAME\t\n"));
  for (const auto* m : v.messages()) {
    const auto& c = static_cast<const pelmo::protocol::Component&>(*m);
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t\n", c.service_name(), componentTypeText(c.component_type()),
                         c.has_entity() ? c.entity().entity_type() : ""));
  }
  return tw.Flush();
}

Result<void> ComponentsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("NAME\tTYPE\tCOMPONENT ID\t\n"));
  for (const auto* m : v.messages()) {
    const auto& c = static_cast<const cb::Component&>(*m);
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t\n", c.name(), componentTypeText(c.type()), c.type_id()));
  }
  return tw.Flush();
}

Result<void> ProjectionsView(const TextPrinter& tp, const Output& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("ID\tSTATE\tOFFSET\tERROR OFFSET\tERROR SINCE\tERROR TIMES\t\n"));
  for (const auto* m : v.messages()) {
    const auto& p = static_cast<const admin::Projection&>(*m);
    std::string offset, since, times;
    // The error columns speak of an error the projection has not yet moved past.
    if (p.offset() < p.last_error_offset()) {
      offset = std::to_string(p.last_error_offset());
      since = formatAge(p.has_last_error_since() ? &p.last_error_since() : nullptr);
      times = std::to_string(p.last_error_times());
    }
    VEXA_CHECK(tw.Printf("%s\t%s\t%d\t%s\t%s\t%s\t\n", nameSegment(p.name(), 1),
                         api::EnumText(*admin::ProjectionRunState_descriptor(), p.run_state()),
                         p.offset(), offset, since, times));
  }
  return tw.Flush();
}

// "2006-01-02 15:04:05 MST" in the machine's time zone.
std::string LocalTimeWithZone(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &tm);
  return std::string(buf, n);
}

Result<void> ProjectionView(const TextPrinter& tp, const Output& v) {
  const auto& p = static_cast<const admin::Projection&>(v.message());
  tp.Printf("Projection %s\n", nameSegment(p.name(), 1));
  tp.Printf("  State:        %s\n", api::EnumText(*admin::ProjectionRunState_descriptor(), p.run_state()));
  tp.Printf("  Offset:       %d\n", p.offset());
  tp.Printf("  Total errors: %d\n", p.nr_of_errors());
  tp.Write("\n");
  // A last error offset of -1 means no error was ever recorded.
  if (p.last_error_offset() >= 0) {
    tp.Write("Last error details\n");
    tp.Printf("  Offset:       %d\n", p.last_error_offset());
    if (p.has_last_error_since()) {
      tp.Printf("  First failed: %s\n", LocalTimeWithZone(p.last_error_since().seconds()));
    }
    tp.Printf("  Times failed: %d\n", p.last_error_times());
    tp.Write("  Message:\n\n");
    tp.Printf("%s\n", p.last_error_message());
  }
  return Ok();
}

void RegisterAll() {
  registerTextView(MessageKey<cb::ViewDescription>(), [](const TextPrinter& tp, const Output& v) {
    return printServiceViewDescription(tp, static_cast<const cb::ViewDescription&>(v.message()));
  });
  registerTextView(MessageKey<cb::CheckProgressResponse>(), [](const TextPrinter& tp, const Output& v) {
    return printCheckProgress(tp, static_cast<const cb::CheckProgressResponse&>(v.message()));
  });
  registerTextView(MessageKey<cb::Watermark>(), [](const TextPrinter& tp, const Output& v) {
    return printWatermark(tp, static_cast<const cb::Watermark&>(v.message()));
  });
  registerTextView(MessageListKey<admin::Projection>(), ProjectionsView);
  registerTextView(MessageKey<admin::Projection>(), ProjectionView);
  registerTextView(MessageListKey<pelmo::protocol::Component>(), DiscoveredComponentsView);
  registerTextView(MessageListKey<cb::Component>(), ComponentsView);
  registerTextView("[]" + std::string(EntityID::kTypeName), EntityIDsView);
  registerTextView("[]" + std::string(EventSourcedEvent::kTypeName), EventsView);
  registerTextView("[]" + std::string(AgentInteraction::kTypeName), AgentInteractionsView);
  registerTextView("[]" + std::string(RegisteredTimer::kTypeName), TimersView);
  registerTextView(std::string(ComponentState::kTypeName), ComponentStateView);
  registerTextView(std::string(ViewState::kTypeName), ViewStateView);
  registerTextView(std::string(WorkflowExecution::kTypeName), WorkflowExecutionView);
  registerTextView("[]" + std::string(AutonomousAgentInstance::kTypeName), AgentInstancesView);
  registerTextView(std::string(AutonomousAgentInstance::kTypeName), AgentInstanceView);
  registerTextView("[]" + std::string(AutonomousAgentTimelineEntry::kTypeName), AgentTimelineView);

  // The views of a service, listed with their state.
  registerTableFormatter<cb::View>()
      .col("NAME", [](const cb::View& w) { return CellValue(w.name()); })
      .col("ACTIVE", [](const cb::View& w) { return CellValue(w.active()); })
      .col("LAST UPDATED", [](const cb::View& w) {
        return CellValue::FromTimestamp(w.has_last_updated() ? &w.last_updated() : nullptr);
      });
  RegisterLedgerViews();
}

}  // namespace backoffice_detail

// ---- records --------------------------------------------------------------------------------

template <class V>
void EventSourcedEvent::Visit(V& v) const {
  v.Text("ComponentName", "componentName", ComponentName);
  v.Text("EntityID", "entityId", EntityID);
  v.Int("Sequence", "sequence", Sequence);
  v.TimeV("Timestamp", "timestamp", Timestamp);
  v.Any("Event", "event", Event);
  v.Text("EventType", "eventType", EventType);
  v.Text("EventDetail", "eventDetail", EventDetail, true);
  v.Any("State", "state", State);
  v.Text("StateType", "stateType", StateType, true);
  v.Text("StateDetail", "stateDetail", StateDetail, true);
  v.Text("OriginRegion", "originRegion", OriginRegion);
}

template <class V>
void RegisteredTimer::Visit(V& v) const {
  v.Text("ID", "id", ID);
  v.Text("ComponentID", "componentId", ComponentID);
  v.Text("MethodName", "methodName", MethodName);
  v.Text("WhenToRun", "whenToRun", WhenToRun);
  v.Any("Payload", "payload", Payload);
  v.Text("PayloadDetail", "payloadDetail", PayloadDetail, true);
  v.Int("Retries", "retries", Retries);
  v.Int("MaxRetries", "maxRetries", MaxRetries);
}

template <class V>
void ComponentState::Visit(V& v) const {
  v.Text("ComponentName", "componentName", ComponentName);
  v.Text("ID", "id", ID);
  v.Int("Sequence", "sequence", Sequence);
  v.Any("State", "state", State);
  v.Text("StateType", "stateType", StateType);
  v.Text("StateDetail", "stateDetail", StateDetail, true);
}

template <class V>
void ViewState::Visit(V& v) const {
  v.Text("ViewID", "viewId", ViewID);
  v.Text("Table", "table", Table);
  v.Text("Subject", "subject", Subject);
  v.Any("State", "state", State);
  v.Text("StateType", "stateType", StateType);
}

template <class V>
void WorkflowExecutionStep::Visit(V& v) const {
  v.Text("Name", "name", Name);
  v.Text("Status", "status", Status);
  v.TimeV("StartedAt", "startedAt", StartedAt);
  v.TimeV("FinishedAt", "finishedAt", FinishedAt);
  v.Any("Input", "input", Input);
  v.Any("Result", "result", Result);
  v.Int("Attempts", "attempts", Attempts);
  v.Text("LastFailureMessage", "lastFailureMessage", LastFailureMessage, true);
  v.Text("TriggeredBy", "triggeredBy", TriggeredBy, true);
}

template <class V>
void WorkflowExecution::Visit(V& v) const {
  v.Text("TypeID", "typeId", TypeID);
  v.Text("WorkflowID", "workflowId", WorkflowID);
  v.Text("Status", "status", Status);
  v.Text("StatusReason", "statusReason", StatusReason, true);
  v.Any("UserState", "userState", UserState);
  v.TimeV("StartedAt", "startedAt", StartedAt);
  v.TimeV("FinishedAt", "finishedAt", FinishedAt);
  v.Duration("TimedOutAfter", "timedOutAfter", TimedOutAfter);
  v.List("Steps", "steps", Steps, false);
}

template <class V>
void InteractionMetadata::Visit(V& v) const {
  v.TimeV("CallStartedAt", "callStartedAt", CallStartedAt);
  v.TimeV("CallFinishedAt", "callFinishedAt", CallFinishedAt);
  v.Text("FinishReason", "finishReason", FinishReason);
  v.Map("ModelConfig", "modelConfig", ModelConfig);
}

template <class V>
void TextMessageContent::Visit(V& v) const {
  v.Text("Value", "value", Value);
}

template <class V>
void ImageURIMessageContent::Visit(V& v) const {
  v.Text("URI", "uri", URI);
  v.Text("DetailLevel", "detailLevel", DetailLevel, true);
}

template <class V>
void MessageContent::Visit(V& v) const {
  v.OptRec("Text", "text", Text);
  v.OptRec("ImageURI", "imageUri", ImageURI);
}

template <class V>
void UserMessage::Visit(V& v) const {
  v.List("Contents", "contents", Contents, false);
}

template <class V>
void ToolCallResponse::Visit(V& v) const {
  v.Text("ID", "id", ID);
  v.Text("Name", "name", Name);
  v.Text("Content", "content", Content);
}

template <class V>
void ToolCall::Visit(V& v) const {
  v.Text("ID", "id", ID);
  v.Text("Name", "name", Name);
  v.Text("Arguments", "arguments", Arguments);
  v.Text("Response", "response", Response);
}

template <class V>
void ModelResponse::Visit(V& v) const {
  v.Text("ID", "id", ID);
  v.Text("Content", "content", Content);
  v.Int("InputTokenCount", "inputTokenCount", InputTokenCount);
  v.Int("OutputTokenCount", "outputTokenCount", OutputTokenCount);
  v.List("ToolCalls", "toolCalls", ToolCalls, false);
}

template <class V>
void AgentTaskContext::Visit(V& v) const {
  v.Text("AgentInstanceID", "agentInstanceId", AgentInstanceID);
  v.Text("TaskID", "taskId", TaskID);
  v.Text("TaskDescription", "taskDescription", TaskDescription, true);
  v.Text("TaskResultType", "taskResultType", TaskResultType, true);
  v.Int("IterationNumber", "iterationNumber", IterationNumber);
  v.Int("MaxIterations", "maxIterations", MaxIterations);
}

template <class V>
void AgentInteraction::Visit(V& v) const {
  v.Text("InteractionID", "interactionId", InteractionID);
  v.Text("SessionID", "sessionId", SessionID);
  v.Text("AgentID", "agentId", AgentID);
  v.TimeV("Timestamp", "timestamp", Timestamp);
  v.Rec("InteractionMetadata", "interactionMetadata", InteractionMetadata);
  v.Text("SystemMessage", "systemMessage", SystemMessage);
  v.OptRec("UserMessage", "userMessage", UserMessage);
  v.List("ToolCallResponses", "toolCallResponses", ToolCallResponses, true);
  v.List("ModelResponses", "modelResponses", ModelResponses, false);
  v.Text("FailureReason", "failureReason", FailureReason, true);
  v.Text("FailureDescription", "failureDescription", FailureDescription, true);
  v.OptRec("TaskContext", "taskContext", TaskContext);
}

template <class V>
void AutonomousAgentTask::Visit(V& v) const {
  v.Text("TaskID", "taskId", TaskID);
  v.Text("TaskName", "taskName", TaskName, true);
}

template <class V>
void AutonomousAgentInstance::Visit(V& v) const {
  v.Text("ComponentName", "componentName", ComponentName);
  v.Text("InstanceID", "instanceId", InstanceID);
  v.Text("FlowID", "flowId", FlowID, true);
  v.Text("Status", "status", Status);
  v.Text("Phase", "phase", Phase);
  v.Bool("Suspended", "suspended", Suspended);
  v.Bool("StopWhenDone", "stopWhenDone", StopWhenDone);
  v.OptTime("LastActivityAt", "lastActivityAt", LastActivityAt);
  v.Text("Description", "description", Description, true);
  v.Text("Instructions", "instructions", Instructions, true);
  v.Int("TotalInputTokens", "totalInputTokens", TotalInputTokens);
  v.Int("TotalOutputTokens", "totalOutputTokens", TotalOutputTokens);
  v.OptRec("CurrentTask", "currentTask", CurrentTask);
  v.Texts("PendingTaskIDs", "pendingTaskIds", PendingTaskIDs, true);
  v.Text("SuspendReason", "suspendReason", SuspendReason, true);
  v.Text("StopReason", "stopReason", StopReason, true);
}

template <class V>
void AgentCoordinationEvent::Visit(V& v) const {
  v.Text("CoordinationID", "coordinationId", CoordinationID);
  v.Text("AgentID", "agentId", AgentID);
  v.Text("AgentInstanceID", "agentInstanceId", AgentInstanceID, true);
  v.TimeV("Timestamp", "timestamp", Timestamp);
  v.Text("EventType", "eventType", EventType);
  v.Text("Summary", "summary", Summary, true);
  v.Any("Details", "details", Details);
}

template <class V>
void AutonomousAgentTimelineEntry::Visit(V& v) const {
  v.OptRec("Interaction", "interaction", Interaction);
  v.OptRec("CoordinationEvent", "coordinationEvent", CoordinationEvent);
}

#define VEXA_BACKOFFICE_RECORD(T)                                                                \
  void T::WriteJson(json::Writer& w) const {                                                     \
    backoffice_detail::JsonOut out(w);                                                           \
    out.Object(*this);                                                                           \
  }                                                                                              \
  tmpl::Value T::TemplateValue() const { return backoffice_detail::TemplateOut::Of(*this); }
VEXA_BACKOFFICE_RECORD(EventSourcedEvent)
VEXA_BACKOFFICE_RECORD(RegisteredTimer)
VEXA_BACKOFFICE_RECORD(ComponentState)
VEXA_BACKOFFICE_RECORD(ViewState)
VEXA_BACKOFFICE_RECORD(WorkflowExecutionStep)
VEXA_BACKOFFICE_RECORD(WorkflowExecution)
VEXA_BACKOFFICE_RECORD(AgentInteraction)
VEXA_BACKOFFICE_RECORD(AutonomousAgentInstance)
VEXA_BACKOFFICE_RECORD(AutonomousAgentTimelineEntry)
#undef VEXA_BACKOFFICE_RECORD

void EntityID::WriteJson(json::Writer& w) const { w.String(ID); }
tmpl::Value EntityID::TemplateValue() const { return tmpl::Value::String(ID); }

// ---- helpers and views --------------------------------------------------------------------------

std::string componentTypeText(const std::string& type) {
  auto it = componentTypeMappings().find(type);
  return it == componentTypeMappings().end() ? type : it->second;
}

std::string formatAutonomousAgentStatus(const AutonomousAgentInstance& a) {
  std::string note;
  if (a.Status == "Active" && a.StopWhenDone) note = "stops when done";
  if (a.Status == "Stopped") note = a.StopReason;
  if (a.Status == "Suspended") note = a.SuspendReason;
  return note.empty() ? a.Status : Sprintf("%s (%s)", a.Status, note);
}

std::string modelCallSummary(const AgentInteraction& i) {
  std::vector<std::string> parts = {Sprintf("model: %s", backoffice_detail::ModelName(i.InteractionMetadata))};
  if (i.TaskContext) {
    parts.push_back(Sprintf("iteration: %d/%d", i.TaskContext->IterationNumber, i.TaskContext->MaxIterations));
  }
  auto [in, out] = backoffice_detail::TokenSums(i);
  parts.push_back(Sprintf("tokens: %d|%d", in, out));
  std::string s = text::Join(parts, ", ");
  if (!i.FailureReason.empty() && i.FailureReason != "FAILURE_REASON_UNSPECIFIED") {
    s += Sprintf(", failure: %s", i.FailureReason);
    if (!i.FailureDescription.empty()) s += Sprintf(" %q", truncateText(i.FailureDescription, 60));
  }
  return s;
}

std::string unverifiableReason(const pelmo::backoffice::component::UnverifiableSource& s) {
  using R = pelmo::backoffice::component::UnverifiableSource;
  switch (s.reason()) {
    case R::TOPIC: return "topic sources have no watermark";
    case R::MISSING_WATERMARK: return Sprintf("pass a watermark from service [%s]", s.service_name());
    default: return api::EnumText(*R::Reason_descriptor(), s.reason());
  }
}

std::string formatLag(std::chrono::nanoseconds d) {
  // Halves go away from zero, unlike std::chrono::round.
  constexpr int64_t kMs = 1000000;
  int64_t ns = d.count();
  int64_t ms = ns / kMs;
  int64_t rest = ns % kMs;
  if (rest >= kMs / 2) ++ms;
  if (rest <= -kMs / 2) --ms;
  return FormatDuration(std::chrono::milliseconds(ms));
}

Result<void> printServiceViewDescription(const TextPrinter& tp,
                                         const pelmo::backoffice::component::ViewDescription& v) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Printf("View id:\t%s\n", v.view_id()));
  VEXA_CHECK(tw.Printf("Service name:\t%s\n", v.service_name()));
  for (int i = 0; i < v.sources_size(); ++i) {
    VEXA_CHECK(tw.Printf("%s\t%s\n", i == 0 ? "Sources:" : "", v.sources(i)));
  }
  // What follows is informational: a failure to write it is not reported.
  (void)tw.Flush();
  for (const auto& q : v.queries()) {
    tp.Write("\n");
    tp.Printf("Query: %s\n", q.method_name());
    if (!q.query_input_json().empty()) tp.Printf("Input schema: %s\n", q.query_input_json());
    tp.Write("\n");
    std::string query = q.query();
    std::string indented = "  | ";
    for (char c : query) {
      indented += c;
      if (c == '\n') indented += "  | ";
    }
    tp.Write(indented + "\n");
  }
  for (const auto& t : v.tables()) {
    tp.Write("\n");
    tp.Printf("Table: %s\n", t.table_name());
    tp.Write("\n");
    if (t.columns_size() > 0) (void)printViewColumns(tp, t.columns());
  }
  return Ok();
}

Result<void> printViewColumns(
    const TextPrinter& tp,
    const google::protobuf::RepeatedPtrField<pelmo::backoffice::component::ViewDescriptionColumn>& columns) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("  Column\tType\tIndex\tNullable\n"));
  VEXA_CHECK(tw.Write("  ------\t----\t-----\t--------\n"));
  for (const auto& c : columns) {
    VEXA_CHECK(tw.Printf("  %s\t%s\t%s\t%s\n", c.column_name(), c.column_type(), c.index_type(),
                         c.nullable() ? "nullable" : ""));
  }
  (void)tw.Flush();
  return Ok();
}

Result<void> printCheckProgress(const TextPrinter& tp,
                                const pelmo::backoffice::component::CheckProgressResponse& p) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Printf("Caught up:\t%t\n", p.caught_up()));
  for (int i = 0; i < p.unverifiable_sources_size(); ++i) {
    const auto& s = p.unverifiable_sources(i);
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\n", i == 0 ? "Unverifiable sources:" : "", s.source(),
                         unverifiableReason(s)));
  }
  VEXA_CHECK(tw.Flush());
  if (p.projections_size() == 0) return Ok();
  tp.Write("\n");
  TabWriter table = tp.newTabWriter();
  VEXA_CHECK(table.Write("SOURCE\tPROJECTION\tCHECKED\tBEHIND\tMAX LAG\n"));
  for (const auto& pr : p.projections()) {
    std::string lag;
    if (pr.has_max_lag()) {
      lag = formatLag(std::chrono::seconds(pr.max_lag().seconds()) + std::chrono::nanoseconds(pr.max_lag().nanos()));
    }
    VEXA_CHECK(table.Printf("%s\t%s\t%d\t%d\t%s\n", pr.source(), pr.projection_name(), pr.slices_size(),
                            pr.slices_behind(), lag));
  }
  return table.Flush();
}

Result<void> printWatermark(const TextPrinter& tp, const pelmo::backoffice::component::Watermark& w) {
  VEXA_TRY(std::string text, api::ProtoJson(w, api::JsonLayout::kIndented));
  tp.Write(text + "\n");
  return Ok();
}

Result<void> printWorkflowExecution(TabWriter& tw, std::string_view userState, const WorkflowExecution& e) {
  if (e.TimedOutAfter.count() != 0) {
    VEXA_CHECK(tw.Write(
        "WORKFLOW ID\tSTATUS\tSTATUS REASON\tSTARTED AT\tFINISHED AT\tTIMED OUT AFTER\tUSER_STATE\t\n"));
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t%s\t%s\t\n", e.WorkflowID, e.Status, e.StatusReason,
                         formatTime(e.StartedAt), formatTime(e.FinishedAt), FormatDuration(e.TimedOutAfter),
                         userState));
  } else {
    VEXA_CHECK(tw.Write("WORKFLOW ID\tSTATUS\tSTATUS REASON\tSTARTED AT\tFINISHED AT\tUSER_STATE\t\n"));
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t%s\t\n", e.WorkflowID, e.Status, e.StatusReason,
                         formatTime(e.StartedAt), formatTime(e.FinishedAt), userState));
  }
  if (e.Steps.empty()) return Ok();
  VEXA_CHECK(tw.Write("\nSTEPS:\nNAME\tSTATUS\tSTARTED AT\tFINISHED AT\tATTEMPTS\tINPUT\tRESULT\t\n"));
  for (const auto& s : e.Steps) {
    VEXA_TRY(std::string input, backoffice_detail::ShortJson(s.Input));
    VEXA_TRY(std::string result, backoffice_detail::ShortJson(s.Result));
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%d\t%s\t%s\t\n", s.Name, s.Status, formatTime(s.StartedAt),
                         formatTime(s.FinishedAt), s.Attempts, input, result));
  }
  return Ok();
}

void RegisterBackofficeViews() {
  static std::once_flag once;
  std::call_once(once, backoffice_detail::RegisterAll);
}

}  // namespace vexa::printer
