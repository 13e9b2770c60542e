// Type names, summaries and details of coordination events, and agent status words.
#include "api/agent_timeline.h"

#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "pelmo/backoffice/component/component_backoffice.pb.h"

namespace vexa::api {

namespace component = pelmo::backoffice::component;

namespace {

// The cut counts bytes but stops at the last character boundary within them, so a summary
// never ends in half a character.
std::string timeline_Cut(const std::string& s) { return text::CutWithEllipsis(s, kTimelineSummaryCut); }

// The lifecycle reasons are short texts of the runtime's own and are shown whole.
std::string timeline_Reason(const std::string& reason) {
  return reason.empty() ? std::string() : Sprintf("reason: %s", reason);
}

template <class M>
std::string timeline_QuotedIterations(const std::string& text, const M& m) {
  return Sprintf("%q iterations: %d", timeline_Cut(text), m.iterations_used());
}

template <class M>
std::string timeline_Ids(const M& ids) {
  return text::Join(std::vector<std::string>(ids.begin(), ids.end()), ", ");
}

}  // namespace

const google::protobuf::Message* CoordinationEventDetails(const component::CoordinationEvent& e) {
  const google::protobuf::Reflection* r = e.GetReflection();
  const google::protobuf::OneofDescriptor* o = e.GetDescriptor()->FindOneofByName("event");
  const google::protobuf::FieldDescriptor* f = r->GetOneofFieldDescriptor(e, o);
  return f == nullptr ? nullptr : &r->GetMessage(e, f);
}

std::string CoordinationEventTypeName(const component::CoordinationEvent& e) {
  const google::protobuf::Message* m = CoordinationEventDetails(e);
  return m == nullptr ? "Unknown" : m->GetDescriptor()->name();
}

std::string CoordinationEventSummary(const component::CoordinationEvent& e) {
  using E = component::CoordinationEvent;
  switch (e.event_case()) {
    case E::kTaskAssigned: return Sprintf("task: %s", e.task_assigned().task_id());
    case E::kTaskStarted: {
      const auto& m = e.task_started();
      if (m.task_description().empty()) return Sprintf("max iterations: %d", m.max_iterations());
      return Sprintf("%q, max iterations: %d", timeline_Cut(m.task_description()), m.max_iterations());
    }
    case E::kTaskDependencyWait:
      return Sprintf("pending dependencies: %d", e.task_dependency_wait().pending_dependency_ids_size());
    case E::kDependencyResolved: {
      const auto& m = e.dependency_resolved();
      const char* status = m.success() ? "ok" : "failed";
      if (m.reason().empty()) return Sprintf("dependency: %s, status: %s", m.dependency_task_id(), status);
      return Sprintf("dependency: %s, status: %s, reason: %q", m.dependency_task_id(), status,
                     timeline_Cut(m.reason()));
    }
    case E::kTaskResultRejected:
      return timeline_QuotedIterations(e.task_result_rejected().reason(), e.task_result_rejected());
    case E::kTaskCompleted: {
      const auto& m = e.task_completed();
      if (m.result_summary().empty()) return Sprintf("iterations: %d", m.iterations_used());
      return timeline_QuotedIterations(m.result_summary(), m);
    }
    case E::kTaskFailed: return timeline_QuotedIterations(e.task_failed().reason(), e.task_failed());
    case E::kTaskCancelled:
      return timeline_QuotedIterations(e.task_cancelled().reason(), e.task_cancelled());
    case E::kDelegationStarted:
      return Sprintf("workers: %s", timeline_Ids(e.delegation_started().worker_component_ids()));
    case E::kDelegationResolved:
      return Sprintf("succeeded: %d, failed: %d", e.delegation_resolved().succeeded(),
                     e.delegation_resolved().failed());
    case E::kHandoff: return Sprintf("to: %s", e.handoff().target_component_id());
    case E::kHandoffReceived: return Sprintf("from: %s", e.handoff_received().source_component_id());
    case E::kIterationFailed: {
      const auto& m = e.iteration_failed();
      std::vector<std::string> parts;
      if (m.has_iteration_number()) parts.push_back(Sprintf("iteration: %d", m.iteration_number()));
      parts.push_back(Sprintf("reason: %q", timeline_Cut(m.reason())));
      return text::Join(parts, ", ");
    }
    case E::kAgentActivated: return timeline_Reason(e.agent_activated().reason());
    case E::kAgentDeactivated: return timeline_Reason(e.agent_deactivated().reason());
    case E::kAgentSuspended: return timeline_Reason(e.agent_suspended().reason());
    case E::kAgentResumed: return timeline_Reason(e.agent_resumed().reason());
    case E::kAgentStopped: return timeline_Reason(e.agent_stopped().reason());
    case E::kTeamCreated:
      return Sprintf("members: %s", timeline_Ids(e.team_created().member_component_ids()));
    case E::kTeamMemberReady: return Sprintf("member: %s", e.team_member_ready().member_component_id());
    case E::kTeamMemberSetupFailed:
      return Sprintf("member: %s, reason: %q", e.team_member_setup_failed().member_component_id(),
                     timeline_Cut(e.team_member_setup_failed().reason()));
    case E::kTeamMemberStopped: return Sprintf("member: %s", e.team_member_stopped().member_component_id());
    case E::kTeamDisbanded: return "";
    case E::kTeamJoined: return Sprintf("lead: %s", e.team_joined().lead_component_id());
    case E::kWorkerTaskReceived:
      return Sprintf("orchestrator: %s", e.worker_task_received().orchestrator_component_id());
    case E::kWorkerTaskCompleted: return Sprintf("subtask: %s", e.worker_task_completed().subtask_id());
    case E::kMessageReceived:
      return Sprintf("from: %s, message: %q", e.message_received().from_component_id(),
                     timeline_Cut(e.message_received().message_text()));
    case E::kContactAdded: return Sprintf("contact: %s", e.contact_added().contact_component_id());
    case E::kBacklogAssigned: return Sprintf("backlog: %s", e.backlog_assigned().backlog_name());
    case E::kBacklogAccessGranted: return Sprintf("backlog: %s", e.backlog_access_granted().backlog_name());
    case E::kBacklogClosed: return Sprintf("backlog: %s", e.backlog_closed().backlog_name());
    case E::kBacklogTaskClaimed:
      return Sprintf("backlog: %s, task: %s", e.backlog_task_claimed().backlog_name(),
                     e.backlog_task_claimed().task_id());
    case E::kConversationCreated: {
      const auto& m = e.conversation_created();
      std::vector<std::string> parts = {Sprintf("pattern: %s", m.pattern()),
                                        Sprintf("participants: %d", m.participant_component_ids_size())};
      if (!m.topic().empty()) parts.push_back(Sprintf("topic: %q", timeline_Cut(m.topic())));
      return text::Join(parts, ", ");
    }
    case E::kConversationParticipantReady:
      return Sprintf("participant: %s", e.conversation_participant_ready().participant_component_id());
    case E::kConversationParticipantSetupFailed:
      return Sprintf("participant: %s, reason: %q",
                     e.conversation_participant_setup_failed().participant_component_id(),
                     timeline_Cut(e.conversation_participant_setup_failed().reason()));
    case E::kConversationEnded: return "";
    case E::kConversationTurnReceived:
      return Sprintf("participant: %s", e.conversation_turn_received().participant_component_id());
    case E::kConversationJoined:
      return Sprintf("moderator: %s", e.conversation_joined().moderator_component_id());
    case E::kParticipantTurnSubmitted:
      return Sprintf("iterations: %d", e.participant_turn_submitted().iterations_used());
    case E::kFlowStarted:
      return e.flow_started().title().empty() ? "" : Sprintf("%q", timeline_Cut(e.flow_started().title()));
    case E::kCapabilityToolResolved:
      return Sprintf("tool: %s, result: %q", e.capability_tool_resolved().tool_name(),
                     timeline_Cut(e.capability_tool_resolved().result()));
    case E::EVENT_NOT_SET: return "";
  }
  // A case of a newer schema is not decoded as a case at all, so this is not reached.
  return "";
}

std::string_view AutonomousAgentStatus(const component::AutonomousAgentState& s) {
  if (s.phase() == "stopped") return kAgentStopped;
  if (s.suspended()) return kAgentSuspended;
  return kAgentActive;
}

}  // namespace vexa::api
