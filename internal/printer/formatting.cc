// Time texts, limited JSON, delete reasons, colours and the printer's lookup tables.
#include "internal/printer/formatting.h"

#include <ctime>

#include "api/json_forms.h"
#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::printer {

namespace formatting_detail {

std::string FormatTm(const std::tm& tm) {
  return Sprintf("%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                 tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::time_t Seconds(std::chrono::system_clock::time_point t) {
  return static_cast<std::time_t>(
      std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count());
}

std::string Colour(std::string_view code, std::string_view text) {
  static constexpr std::string_view kReset = "\x1b[0m";
  std::string out = "\x1b[";
  out += code;
  out += 'm';
  out += text;
  if (!text.ends_with(kReset)) out += kReset;
  return out;
}

}  // namespace formatting_detail

std::string formatTime(std::chrono::system_clock::time_point t, int utcOffsetSeconds) {
  if (t == std::chrono::system_clock::time_point{}) return "";
  std::time_t secs = formatting_detail::Seconds(t) + utcOffsetSeconds;
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return formatting_detail::FormatTm(tm);
}

std::string formatLocalTime(std::chrono::system_clock::time_point t) {
  if (t == std::chrono::system_clock::time_point{}) return "";
  std::time_t secs = formatting_detail::Seconds(t);
  std::tm tm{};
  ::localtime_r(&secs, &tm);
  return formatting_detail::FormatTm(tm);
}

std::string limitJSON(std::string encoded) {
  if (encoded.size() <= 50) return encoded;
  std::string out(text::CutBytes(encoded, 47));
  out += "...";
  return out;
}

Result<std::string> marshalToLimitedJSON(const Output& value) {
  if (value.kind() == Output::Kind::kMessage) {
    VEXA_TRY(std::string s, api::GeneralJson(value.message(), api::JsonLayout::kCompact));
    return limitJSON(std::move(s));
  }
  json::Writer w(json::Compact());
  value.WriteRecordJson(w);
  VEXA_TRY(std::string s, w.Finish());
  return limitJSON(std::move(s));
}

std::string parseDeleteReason(std::string_view reason) {
  if (reason.empty()) return "SelfDeleted";
  auto pos = reason.rfind('$');
  return std::string(pos == std::string_view::npos ? reason : reason.substr(pos + 1));
}

std::string colorGreen(std::string_view text) { return formatting_detail::Colour("32", text); }
std::string colorRed(std::string_view text) { return formatting_detail::Colour("31", text); }
std::string colorYellow(std::string_view text) { return formatting_detail::Colour("33", text); }

const std::map<std::string, int, std::less<>>& ledgerOutcomeNames() {
  static const std::map<std::string, int, std::less<>> names = {
      {"passed", 1}, {"not-passed", 2}, {"inconclusive", 3},
      {"allow", 4},  {"deny", 5},       {"error", 6},
  };
  return names;
}

const std::map<std::string, std::string, std::less<>>& componentTypeMappings() {
  static const std::map<std::string, std::string, std::less<>> names = {
      {"pelmo.component.action.Actions", "Action"},
      {"pelmo.component.eventsourcedentity.EventSourcedEntities", "EventSourcedEntity"},
      {"pelmo.component.replicatedentity.ReplicatedEntities", "ReplicatedEntity"},
      {"pelmo.component.valueentity.ValueEntities", "ValueEntity"},
      {"pelmo.component.view.Views", "View"},
      {"pelmo.component.workflow.WorkflowEntities", "Workflow"},
  };
  return names;
}

std::string nameSegment(std::string_view name, std::size_t k) {
  std::vector<std::string> parts = text::Split(name, "/");
  return k < parts.size() ? parts[k] : "";
}

std::map<std::string, int, std::less<>>& ledgerRecordTypeNames() {
  // The words users give for ledger record types, with the record type numbers of the ledger
  // schema; present before the first reader so that no view depends on start-up order.
  static std::map<std::string, int, std::less<>> names = {
      {"interaction", 1},    {"activity", 2},          {"tool-call", 3},
      {"evaluation", 4},     {"classification", 5},    {"control-configuration", 6},
      {"guardrail-decision", 7}, {"sanitization", 8}};
  return names;
}

}  // namespace vexa::printer
