// The ledger views: record words and summaries, the record table and the detail view of one
// record.
#include <google/protobuf/descriptor.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "api/json_forms.h"
#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/printer/formatting.h"
#include "internal/printer/ledger.h"
#include "internal/printer/table.h"
#include "internal/printer/text_views.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice.pb.h"

namespace vexa::printer {

namespace views_ledger_detail {

namespace lg = pelmo::backoffice::ledger::v1;
namespace gp = google::protobuf;

// The words of an enumeration value: its name without `prefix`, in lower case, with each
// underscore replaced by `underscore`; the number in decimal when the schema has no name.
std::string Word(const gp::EnumDescriptor& type, int number, std::string_view prefix, char underscore) {
  const gp::EnumValueDescriptor* v = type.FindValueByNumber(number);
  if (v == nullptr) return std::to_string(number);
  std::string name = v->name();
  if (name.rfind(prefix, 0) == 0) name = name.substr(prefix.size());
  for (char& c : name) {
    c = c == '_' ? underscore : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// "Flow", "Session", "Interaction", "Evaluation": the label of a reference line.
std::string ReferenceLabel(int type) {
  std::string w = Word(*lg::ReferenceType_descriptor(), type, "REFERENCE_TYPE_", ' ');
  if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  return w;
}

std::string FailureWord(int reason) {
  return "failure " + Word(*lg::FailureReason_descriptor(), reason, "FAILURE_REASON_", '_');
}

std::string FailModeWord(int mode) {
  if (mode == lg::GUARDRAIL_FAIL_MODE_UNSPECIFIED || mode == lg::GUARDRAIL_FAIL_MODE_FAIL_CLOSED) {
    return "fail-closed";
  }
  if (mode == lg::GUARDRAIL_FAIL_MODE_FAIL_OPEN) return "fail-open";
  return Word(*lg::GuardrailFailMode_descriptor(), mode, "GUARDRAIL_FAIL_MODE_", '-');
}

std::string DecisionWord(int decision) {
  return Word(*lg::GuardrailDecision_descriptor(), decision, "GUARDRAIL_DECISION_", '_');
}

std::string Score(double d) { return Sprintf("%.2f", d); }

std::string ControlID(const lg::Record& r) {
  switch (r.detail_case()) {
    case lg::Record::kEvaluation: return r.evaluation().control_id();
    case lg::Record::kGuardrailDecision: return r.guardrail_decision().control_id();
    case lg::Record::kSanitization: return r.sanitization().control_id();
    default: return "";
  }
}

// The user's text: the first text content of the input. The agent's answer: the content of the
// last model response.
std::string UserText(const lg::Interaction& i) {
  for (const auto& c : i.input_message()) {
    if (c.has_text()) return c.text().text();
  }
  return "";
}
std::optional<std::string> AgentAnswer(const lg::Interaction& i) {
  if (i.model_responses_size() == 0) return std::nullopt;
  return i.model_responses(i.model_responses_size() - 1).content();
}
const lg::ToolCall* FindToolCall(const lg::Interaction& i, const std::string& id) {
  for (const auto& r : i.model_responses()) {
    for (const auto& c : r.tool_calls()) {
      if (c.id() == id) return &c;
    }
  }
  return nullptr;
}

std::string EvaluationOutcome(const lg::Evaluation& e) {
  const auto& o = e.outcome();
  switch (o.outcome_case()) {
    case lg::EvaluationOutcome::kVerdict: {
      const auto& res = o.verdict().evaluation();
      std::string s = res.passed() ? "passed" : "not passed";
      if (res.has_score()) s += " " + Score(res.score());
      return s;
    }
    case lg::EvaluationOutcome::kInconclusive:
      return o.inconclusive().reason().empty() ? "inconclusive" : "inconclusive: " + o.inconclusive().reason();
    case lg::EvaluationOutcome::kFailure:
      return o.failure().reason().empty() ? "failure" : "failure: " + o.failure().reason();
    default: return "";
  }
}

std::string Attributes(const gp::Map<std::string, std::string>& m) {
  std::vector<std::pair<std::string, std::string>> sorted(m.begin(), m.end());
  std::sort(sorted.begin(), sorted.end());
  std::vector<std::string> parts;
  for (const auto& [k, v] : sorted) parts.push_back(k + "=" + v);
  return text::Join(parts, ", ");
}

Result<void> RecordsTable(const TextPrinter& tp, const std::vector<const lg::Record*>& records) {
  TabWriter tw = tp.newTabWriter();
  VEXA_CHECK(tw.Write("TIMESTAMP\tRECORD ID\tTYPE\tCOMPONENT\tCONTROL\tSUMMARY\t\n"));
  for (const lg::Record* r : records) {
    const auto& m = r->metadata();
    std::chrono::system_clock::time_point t{};
    if (m.has_timestamp()) {
      t += std::chrono::seconds(m.timestamp().seconds()) + std::chrono::nanoseconds(m.timestamp().nanos());
    }
    VEXA_CHECK(tw.Printf("%s\t%s\t%s\t%s\t%s\t%s\t\n", formatLocalTime(t), m.record_id(),
                         LedgerRecordTypeName(m.record_type()), m.source().component_id(), ControlID(*r),
                         truncateText(LedgerRecordSummary(*r), 50)));
  }
  return tw.Flush();
}

// Labelled lines of one record's detail, aligned as one block.
class Lines {
 public:
  explicit Lines(const TextPrinter& tp) : tw_(tp.newTabWriter()) {}
  void Add(std::string_view label, std::string_view value) { (void)tw_.Printf("%s\t%s\t\n", label, value); }
  void AddIf(std::string_view label, std::string_view value) {
    if (!value.empty()) Add(label, value);
  }
  Result<void> Flush() { return tw_.Flush(); }

 private:
  TabWriter tw_;
};

void DetailLines(Lines& l, const lg::Record& r) {
  switch (r.detail_case()) {
    case lg::Record::kInteraction: {
      const auto& i = r.interaction();
      l.Add("Summary:", LedgerRecordSummary(r));
      auto model = i.metadata().model_config().find("modelName");
      if (model != i.metadata().model_config().end()) l.AddIf("Model:", model->second);
      if (i.has_task_context()) l.AddIf("Task:", i.task_context().task_id());
      l.AddIf("User:", UserText(i));
      if (auto answer = AgentAnswer(i)) l.Add("Answer:", *answer);
      break;
    }
    case lg::Record::kActivity:
      l.Add("Agent instance:", r.activity().agent_instance_id());
      l.Add("Events:", std::to_string(r.activity().events_size()));
      break;
    case lg::Record::kToolCall:
      l.Add("Tool:", r.tool_call().tool_name());
      l.Add("Tool call ID:", r.tool_call().tool_call_id());
      l.Add("Arguments:", r.tool_call().arguments());
      break;
    case lg::Record::kEvaluation: {
      const auto& e = r.evaluation();
      l.Add("Outcome:", EvaluationOutcome(e));
      l.Add("Trigger:", Word(*lg::EvaluationTrigger_descriptor(), e.trigger(), "EVALUATION_TRIGGER_", '-'));
      if (e.outcome().has_verdict()) {
        const auto& res = e.outcome().verdict().evaluation();
        l.AddIf("Explanation:", res.explanation());
        if (res.has_label()) l.Add("Label:", res.label());
        l.AddIf("Attributes:", Attributes(res.attributes()));
      }
      if (e.subject().has_interaction()) {
        l.Add("Interaction ID:", e.subject().interaction().interaction_id());
        l.AddIf("Agent:", e.subject().interaction().agent_component_id());
      }
      break;
    }
    case lg::Record::kClassification: {
      const auto& c = r.classification();
      if (c.has_label()) l.Add("Label:", c.label());
      if (c.has_score()) l.Add("Score:", Score(c.score()));
      if (c.has_confidence()) l.Add("Confidence:", Score(c.confidence()));
      l.AddIf("Attributes:", Attributes(c.attributes()));
      break;
    }
    case lg::Record::kGuardrailDecision: {
      const auto& g = r.guardrail_decision();
      l.Add("Guardrail:", g.name());
      l.AddIf("Category:", g.category());
      l.Add("Boundary:", Word(*lg::GuardrailBoundary_descriptor(), g.boundary(), "GUARDRAIL_BOUNDARY_", '-'));
      l.AddIf("Tool:", g.tool_name());
      l.Add("Decision:", DecisionWord(g.decision()));
      // A report-only guardrail never blocks, so its fail mode does not apply.
      l.Add("Fail mode:", g.report_only() ? "not-applicable" : FailModeWord(g.fail_mode()));
      l.AddIf("Explanation:", g.explanation());
      if (g.has_duration()) {
        l.Add("Duration:", FormatDuration(std::chrono::seconds(g.duration().seconds()) +
                                          std::chrono::nanoseconds(g.duration().nanos())));
      }
      break;
    }
    case lg::Record::kSanitization: {
      const auto& s = r.sanitization();
      l.Add("Sanitizer:", s.name());
      for (const auto& run : s.runs()) {
        std::string line = Sprintf("%d texts, %d masked", run.texts(), run.masked_texts());
        if (run.has_matches()) line += Sprintf(", %d matches", run.matches());
        l.Add("Run " + Word(*lg::SanitizerPoint_descriptor(), run.point(), "SANITIZER_POINT_", '-') + ":", line);
      }
      break;
    }
    case lg::Record::kControlConfiguration: {
      const auto& c = r.control_configuration();
      l.AddIf("Service:", c.service_name());
      l.AddIf("Deployment:", c.deployment_id());
      l.AddIf("SDK version:", c.sdk_version());
      l.AddIf("Runtime version:", c.runtime_version());
      for (const auto& ctl : c.controls()) {
        std::string line = ctl.name();
        if (ctl.has_guardrail()) {
          line += ctl.guardrail().report_only() ? " (report-only)"
                                                : " (enforced, " + FailModeWord(ctl.guardrail().fail_mode()) + ")";
        }
        l.Add("Control " + ctl.control_id() + ":", line);
      }
      break;
    }
    default: break;
  }
}

// The part of the interaction a record is about.
void InteractionLines(Lines& l, const lg::Record& r, const lg::Record& interaction_record) {
  const lg::Interaction& i = interaction_record.interaction();
  for (const auto& ref : interaction_record.metadata().references()) {
    if (ref.type() == lg::REFERENCE_TYPE_SESSION) {
      l.Add("Session:", ref.id());
      break;
    }
  }
  auto tool_call = [&](const std::string& id) -> const lg::ToolCall* {
    return id.empty() ? nullptr : FindToolCall(i, id);
  };
  switch (r.detail_case()) {
    case lg::Record::kToolCall: {
      // A tool call the interaction does not hold shows no result.
      if (const lg::ToolCall* c = tool_call(r.tool_call().tool_call_id())) l.Add("Result:", c->response());
      return;
    }
    case lg::Record::kGuardrailDecision: {
      const auto& g = r.guardrail_decision();
      if (!g.tool_call_id().empty()) {
        if (const lg::ToolCall* c = tool_call(g.tool_call_id())) {
          l.Add("Tool call:", c->name());
          l.Add("Arguments:", c->arguments());
        }
        return;
      }
      if (g.boundary() == lg::GUARDRAIL_BOUNDARY_BEFORE_MODEL_CALL) {
        l.AddIf("User:", UserText(i));
        for (const auto& resp : i.tool_call_responses()) {
          std::string first;
          for (const auto& c : resp.contents()) {
            if (c.has_text()) {
              first = c.text().text();
              break;
            }
          }
          l.Add("Tool response " + resp.name() + ":", first);
        }
        if (i.model_responses_size() > 1) {
          l.Add("Note:", Sprintf("the input of one of %d model calls", i.model_responses_size()));
        }
        return;
      }
      if (g.boundary() != lg::GUARDRAIL_BOUNDARY_BEFORE_AGENT_RESPONSE) l.AddIf("User:", UserText(i));
      if (auto answer = AgentAnswer(i)) l.Add("Answer:", *answer);
      return;
    }
    default:
      l.AddIf("User:", UserText(i));
      if (auto answer = AgentAnswer(i)) l.Add("Answer:", *answer);
  }
}

}  // namespace views_ledger_detail

std::string LedgerRecordTypeName(int type) {
  for (const auto& [word, number] : ledgerRecordTypeNames()) {
    if (number == type) return word;
  }
  return views_ledger_detail::Word(*pelmo::backoffice::ledger::v1::RecordType_descriptor(), type,
                                   "RECORD_TYPE_", '_');
}

std::string LedgerRecordInteractionID(const pelmo::backoffice::ledger::v1::Record& r) {
  namespace lg = pelmo::backoffice::ledger::v1;
  switch (r.detail_case()) {
    case lg::Record::kEvaluation: return r.evaluation().subject().interaction().interaction_id();
    case lg::Record::kToolCall:
    case lg::Record::kGuardrailDecision:
      for (const auto& ref : r.metadata().references()) {
        if (ref.type() == lg::REFERENCE_TYPE_INTERACTION) return ref.id();
      }
      return "";
    default: return "";
  }
}

std::string LedgerRecordSummary(const pelmo::backoffice::ledger::v1::Record& r) {
  namespace lg = pelmo::backoffice::ledger::v1;
  using views_ledger_detail::Score;
  switch (r.detail_case()) {
    case lg::Record::kInteraction: {
      const auto& i = r.interaction();
      if (i.has_failure()) {
        std::string s = views_ledger_detail::FailureWord(i.failure().reason());
        if (!i.failure().description().empty()) s += ": " + i.failure().description();
        return s;
      }
      int calls = 0;
      for (const auto& m : i.model_responses()) calls += m.tool_calls_size();
      std::string s = Sprintf("%d model responses", i.model_responses_size());
      if (calls > 0) s += Sprintf(", %d tool calls", calls);
      return s;
    }
    case lg::Record::kActivity: return Sprintf("%d activity events", r.activity().events_size());
    case lg::Record::kToolCall: return r.tool_call().tool_name();
    case lg::Record::kEvaluation: return views_ledger_detail::EvaluationOutcome(r.evaluation());
    case lg::Record::kClassification: {
      const auto& c = r.classification();
      std::vector<std::string> parts;
      if (c.has_label()) parts.push_back(c.label());
      if (c.has_score()) parts.push_back(Score(c.score()));
      return text::Join(parts, " ");
    }
    case lg::Record::kControlConfiguration:
      return Sprintf("%d controls", r.control_configuration().controls_size());
    case lg::Record::kGuardrailDecision: {
      const auto& g = r.guardrail_decision();
      std::string s = views_ledger_detail::DecisionWord(g.decision());
      if (!g.tool_name().empty()) s += " " + g.tool_name();
      if (g.report_only()) {
        s += " (report-only)";
      } else if (g.decision() == lg::GUARDRAIL_DECISION_FAIL &&
                 g.fail_mode() == lg::GUARDRAIL_FAIL_MODE_FAIL_OPEN) {
        s += " (fail-open)";
      }
      if (!g.explanation().empty()) s += ": " + g.explanation();
      return s;
    }
    case lg::Record::kSanitization: {
      const auto& s = r.sanitization();
      int64_t texts = 0, masked = 0;
      for (const auto& run : s.runs()) {
        texts += run.texts();
        masked += run.masked_texts();
      }
      return Sprintf("%s: %d texts, %d masked", s.name(), texts, masked);
    }
    default: return "";
  }
}

void LedgerRecordView::WriteJson(json::Writer& w) const {
  auto raw = [&](const pelmo::backoffice::ledger::v1::Record& r) {
    auto text = api::ProtoJson(r, api::JsonLayout::kCompact);
    if (text.ok()) {
      w.Raw(*text);
    } else {
      w.SetError(text.error());
    }
  };
  w.BeginObject();
  w.Key("record");
  if (Record) {
    raw(*Record);
  } else {
    w.Null();
  }
  if (Interaction) {
    w.Key("interaction");
    raw(*Interaction);
  }
  if (Records) {
    w.Key("records").BeginArray();
    for (const auto& r : *Records) raw(*r);
    w.EndArray();
  }
  w.EndObject();
}

tmpl::Value LedgerRecordView::TemplateValue() const {
  auto value = [](const std::shared_ptr<const pelmo::backoffice::ledger::v1::Record>& r) {
    return r ? tmpl::Value::String(api::TextForm(*r)) : tmpl::Value::NilOf("*ledger.Record");
  };
  std::vector<tmpl::Value> records;
  if (Records) {
    for (const auto& r : *Records) records.push_back(value(r));
  }
  return tmpl::Value::MakeRecord(std::string(kTypeName),
                                 {{"Record", value(Record)},
                                  {"Interaction", value(Interaction)},
                                  {"Records", tmpl::Value::MakeList(std::move(records))}});
}

Result<void> printLedgerRecords(const TextPrinter& tp, const std::vector<const google::protobuf::Message*>& records) {
  std::vector<const pelmo::backoffice::ledger::v1::Record*> typed;
  for (const auto* m : records) typed.push_back(static_cast<const pelmo::backoffice::ledger::v1::Record*>(m));
  return views_ledger_detail::RecordsTable(tp, typed);
}

Result<void> printLedgerRecord(const TextPrinter& tp, const LedgerRecordView& view) {
  namespace lg = pelmo::backoffice::ledger::v1;
  if (!view.Record) return Ok();
  const lg::Record& r = *view.Record;
  const auto& m = r.metadata();
  views_ledger_detail::Lines l(tp);
  l.Add("Record ID:", m.record_id());
  l.Add("Type:", LedgerRecordTypeName(m.record_type()));
  std::chrono::system_clock::time_point t{};
  if (m.has_timestamp()) {
    t += std::chrono::seconds(m.timestamp().seconds()) + std::chrono::nanoseconds(m.timestamp().nanos());
  }
  l.Add("Time:", formatLocalTime(t));
  l.AddIf("Component:", m.source().component_id());
  l.AddIf("Control:", views_ledger_detail::ControlID(r));
  l.AddIf("Trace:", m.trace_id());
  for (const auto& ref : m.references()) {
    l.Add(views_ledger_detail::ReferenceLabel(ref.type()) + ":", ref.id());
  }
  views_ledger_detail::DetailLines(l, r);
  VEXA_CHECK(l.Flush());

  std::string interaction_id = LedgerRecordInteractionID(r);
  if (!interaction_id.empty()) {
    tp.Printf("\nInteraction %s\n", interaction_id);
    if (!view.Interaction) {
      tp.Write("  record not found\n");
    } else {
      views_ledger_detail::Lines il(tp);
      views_ledger_detail::InteractionLines(il, r, *view.Interaction);
      VEXA_CHECK(il.Flush());
    }
  }
  if (view.Records) {
    tp.Write("\nRecords of the evaluation\n");
    std::vector<const lg::Record*> records;
    for (const auto& rec : *view.Records) records.push_back(rec.get());
    VEXA_CHECK(views_ledger_detail::RecordsTable(tp, records));
  }
  return Ok();
}

void RegisterLedgerViews() {
  static std::once_flag once;
  std::call_once(once, [] {
      registerTextView(MessageListKey<pelmo::backoffice::ledger::v1::Record>(),
                     [](const TextPrinter& tp, const Output& v) { return printLedgerRecords(tp, v.messages()); });
    registerTextView(std::string(LedgerRecordView::kTypeName), [](const TextPrinter& tp, const Output& v) {
      return printLedgerRecord(tp, *v.record<LedgerRecordView>());
    });
    registerTextView(std::string(ProjectServiceComponentSummary::kTypeName), [](const TextPrinter& tp, const Output& v) {
      tp.Write(v.record<ProjectServiceComponentSummary>()->Render() + "\n");
      return Ok();
    });
  });
}

}  // namespace vexa::printer
