// The ledger views: the words records are shown by, the record table, the detail view of one
// record with the part of the interaction it is about, and the connectivity summary of a
// project's services and components.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_writer.h"
#include "internal/base/result.h"
#include "internal/printer/text_printer.h"
#include "internal/template/value.h"

namespace google::protobuf {
class Message;
}  // namespace google::protobuf

namespace pelmo::backoffice::component {
class Component;
}  // namespace pelmo::backoffice::component

namespace pelmo::backoffice::ledger::v1 {
class Record;
}  // namespace pelmo::backoffice::ledger::v1

namespace vexa::kinds::v1alpha1 {
struct PelmoService;
}  // namespace vexa::kinds::v1alpha1

namespace vexa::printer {

// "interaction", "tool-call"...; a type without a word as its value name without RECORD_TYPE_
// in lower case, or its number when the schema has no name for it.
std::string LedgerRecordTypeName(int type);

// The id of the interaction record a record is about: the subject of an evaluation, the first
// interaction reference of a tool-call intent or a guardrail decision; empty for the others.
std::string LedgerRecordInteractionID(const pelmo::backoffice::ledger::v1::Record& r);

// The one-line summary of a record as the record table shows it (not yet cut); empty for a
// record without detail.
std::string LedgerRecordSummary(const pelmo::backoffice::ledger::v1::Record& r);

// One record with the interaction it is about (absent when it is about none, or when that
// interaction was not found) and, for an evaluation, the records produced during it.
struct LedgerRecordView {
  static constexpr std::string_view kTypeName = "printer.LedgerRecordView";
  std::shared_ptr<const pelmo::backoffice::ledger::v1::Record> Record;
  std::shared_ptr<const pelmo::backoffice::ledger::v1::Record> Interaction;
  std::optional<std::vector<std::shared_ptr<const pelmo::backoffice::ledger::v1::Record>>> Records;
  // Each record in the protocol-buffer JSON form.
  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;
};

// The record table; the first error of a row or of the flush.
Result<void> printLedgerRecords(const TextPrinter& tp,
                                const std::vector<const google::protobuf::Message*>& records);
// The detail view of one record.
Result<void> printLedgerRecord(const TextPrinter& tp, const LedgerRecordView& view);

// How a project's services connect: each service with its components, what each component
// consumes (other components, topics, streams of other services) and what it offers and
// publishes (endpoints, topics, streams). Usable from its zero value.
class ProjectServiceComponentSummary {
 public:
  static constexpr std::string_view kTypeName = "printer.ProjectServiceComponentSummary";
  ProjectServiceComponentSummary();
  ~ProjectServiceComponentSummary();
  ProjectServiceComponentSummary(const ProjectServiceComponentSummary&) = delete;
  ProjectServiceComponentSummary& operator=(const ProjectServiceComponentSummary&) = delete;

  // A service whose components are not known (one that is not ready). The first service of a
  // name wins.
  void AddService(const kinds::v1alpha1::PelmoService& service);
  // A service with its components; each component name is remembered as this service's.
  void AddServiceComponents(const kinds::v1alpha1::PelmoService& service,
                            const std::vector<pelmo::backoffice::component::Component>& components);
  // The summary as text, without a final line break.
  std::string Render() const;

  void WriteJson(json::Writer& w) const;
  tmpl::Value TemplateValue() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Registers the ledger views and the record-type words; part of RegisterBackofficeViews.
void RegisterLedgerViews();

}  // namespace vexa::printer
