// What the flow timeline of an autonomous agent shows of the back office's messages: the type
// name and one-line summary of a coordination event, the event message that becomes the row's
// details, and the status word of an agent instance.
#pragma once

#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace pelmo::backoffice::component {
class AutonomousAgentState;
class CoordinationEvent;
}  // namespace pelmo::backoffice::component

namespace vexa::api {

// Free texts in a summary are cut to this many bytes: a longer one keeps what fits in 59 bytes
// without splitting a character, then "…".
inline constexpr std::size_t kTimelineSummaryCut = 60;

// The message name of the event case that is set ("TaskFailed"; "HandoffStarted" for the case
// `handoff`), or "Unknown" when none is.
std::string CoordinationEventTypeName(const pelmo::backoffice::component::CoordinationEvent& e);

// The one-line summary of the event's case ("task: t1", "\"disk full\" iterations: 3"); empty
// for an event without a case and for the cases that have nothing to say.
std::string CoordinationEventSummary(const pelmo::backoffice::component::CoordinationEvent& e);

// The message of the set case, shown as the row's details; null when no case is set.
const google::protobuf::Message* CoordinationEventDetails(
    const pelmo::backoffice::component::CoordinationEvent& e);

// "Stopped" when the phase is exactly "stopped" (the phase wins over a suspension), else
// "Suspended" when suspended, else "Active".
inline constexpr std::string_view kAgentStopped = "Stopped";
inline constexpr std::string_view kAgentSuspended = "Suspended";
inline constexpr std::string_view kAgentActive = "Active";
std::string_view AutonomousAgentStatus(const pelmo::backoffice::component::AutonomousAgentState& s);

}  // namespace vexa::api
