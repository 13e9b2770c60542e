// `vexa services ledger` and its `local services` twin: the records a service writes to its
// ledger, listed under one leading filter within a time window, or shown one at a time with the
// interaction they are about.
#include <algorithm>
#include <set>
#include <utility>

#include "pelmo/backoffice/ledger/v1/ledger_backoffice.pb.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice_client.h"

#include "api/ledger_listing.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/cliutil/terminal.h"
#include "internal/printer/formatting.h"
#include "internal/printer/ledger.h"
#include "internal/printer/printer.h"
#include "internal/servicescmd/backoffice_opts.h"

namespace vexa::servicescmd {

namespace ledger_detail {

namespace lg = pelmo::backoffice::ledger::v1;
using Clock = std::chrono::system_clock;

// The words of a name table in the order of their numbers, as messages and helps list them.
std::vector<std::string> wordsInOrder(const std::map<std::string, int, std::less<>>& names) {
  std::vector<std::pair<int, std::string>> byNumber;
  for (const auto& [word, number] : names) byNumber.emplace_back(number, word);
  std::sort(byNumber.begin(), byNumber.end());
  std::vector<std::string> words;
  for (auto& [number, word] : byNumber) words.push_back(std::move(word));
  return words;
}

std::string typeWords() { return text::Join(wordsInOrder(printer::ledgerRecordTypeNames()), ", "); }
std::string outcomeWords() { return text::Join(wordsInOrder(printer::ledgerOutcomeNames()), ", "); }

struct getLedgerRecordOpts : serviceComponentsOpts {
  using serviceComponentsOpts::serviceComponentsOpts;
  bool withRecords = false;
};

lg::LedgerBackofficeServiceClient ledgerStub(const client::backoffice::Client& bo) {
  return lg::LedgerBackofficeServiceClient(bo.conn());
}

Result<void> listRecords(listLedgerRecordsOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
  VEXA_TRY(auto print, o.env().Print());
  lg::RecordFilter filter;
  VEXA_CHECK(o.filter(&filter));
  VEXA_TRY(auto window, o.timeWindow(Clock::now()));
  auto stub = ledgerStub(bo);
  bool noted = false;
  return print->Paged<lg::Record>([&](const std::string& token, int32_t size) -> Result<printer::Page<lg::Record>> {
    lg::ListRecordsRequest req;
    *req.mutable_filter() = filter;
    if (window.from) setProtoTime(*window.from, req.mutable_from());
    if (window.to) setProtoTime(*window.to, req.mutable_to());
    req.set_page_size(o.pageSize > 0 ? o.pageSize : size);
    req.set_page_token(token);
    // A narrowed page may come back empty with a next token; those are followed here so that
    // the listing never shows an empty page in the middle. A token seen before would loop.
    std::set<std::string> sent;
    for (;;) {
      sent.insert(req.page_token());
      VEXA_TRY(auto resp, stub.ListRecords(Context::Background(), req));
      if (resp.records_size() > 0 || resp.next_page_token().empty()) {
        printer::Page<lg::Record> page;
        page.items.assign(resp.records().begin(), resp.records().end());
        page.nextToken = resp.next_page_token();
        return page;
      }
      if (!noted) {
        print->Infof("Following empty pages: the records they visited did not match the conditions. Pass --from to "
                     "bound the records visited.");
        noted = true;
      }
      if (sent.count(resp.next_page_token()) != 0) return api::kErrLedgerPageTokenRepeated;
      req.set_page_token(resp.next_page_token());
    }
  });
}

Result<void> getRecord(getLedgerRecordOpts& o, cli::Command& c, const cli::Args& args) {
  VEXA_TRY(auto bo, getBackofficeClient(o, c, args[0]));
  VEXA_TRY(auto print, o.env().Print());
  auto stub = ledgerStub(bo);
  lg::GetRecordRequest req;
  req.set_record_id(args[1]);
  VEXA_TRY(auto resp, stub.GetRecord(Context::Background(), req));
  auto record = std::make_shared<lg::Record>(std::move(*resp.mutable_record()));
  if (o.withRecords && !record->has_evaluation()) {
    return Errorf("record [%s] has type %s, --with-records applies to evaluation records only",
                  record->metadata().record_id(), printer::LedgerRecordTypeName(record->metadata().record_type()));
  }
  printer::LedgerRecordView view;
  view.Record = record;
  if (std::string id = printer::LedgerRecordInteractionID(*record); !id.empty()) {
    lg::GetRecordRequest ireq;
    ireq.set_record_id(id);
    auto interaction = stub.GetRecord(Context::Background(), ireq);
    if (interaction.ok()) {
      view.Interaction = std::make_shared<lg::Record>(std::move(*interaction->mutable_record()));
    } else if (api::CodeOf(interaction.error()) != api::Code::kNotFound) {
      // The runtime may have dropped an old interaction; anything else is a real failure.
      return interaction.error();
    }
  }
  if (o.withRecords) {
    lg::RecordFilter f;
    f.mutable_by_evaluation()->set_evaluation_id(record->metadata().record_id());
    VEXA_TRY(auto records, api::ListAllLedgerRecords(stub, Context::Background(), f));
    std::vector<std::shared_ptr<const lg::Record>> shared;
    for (auto& r : records) shared.push_back(std::make_shared<lg::Record>(std::move(r)));
    view.Records = std::move(shared);
  }
  return print->Object(printer::Output::Record(view));
}

std::string ledgerPath(bool local, std::string_view rest) {
  return std::string("`vexa ") + (local ? "local " : "") + "services ledger" + std::string(rest) + "`";
}

cli::Command listRecordsCommand(command::Env& env, bool local) {
  auto o = std::make_shared<listLedgerRecordsOpts>(env);
  cli::Command cmd({
      .use = "list SERVICE_NAME",
      .short_help = "List the ledger records of a service, newest first.",
      .long_help =
          "The " + ledgerPath(local, " records list") +
          " command lists the ledger records of a service, newest first.\n\n"
          "It needs one filter: --type for all records of one type, --type with --component for the records of one "
          "type produced by one component, --evaluation for every record produced during one evaluation, --subject "
          "for the records about one record (such as the evaluations of an interaction), --control for the "
          "executions of one control, or --interaction for what happened in one interaction (the interaction, the "
          "tool calls, guardrail decisions and sanitizations written during it, and its evaluations). An interaction "
          "listing reads the ledger from --from on, which defaults to one day ago, so an older interaction needs its "
          "time or earlier.\n\n"
          "--outcome, --enforced or --report-only, --session and --flow narrow the listing. The runtime applies them "
          "to each record the filter yields, so a narrowed listing costs the records it visits, not those it "
          "returns. The runtime bounds the records one page visits, so a narrowed page can hold fewer records than "
          "the page size; the command follows empty pages until one holds a record. --from bounds the records a "
          "narrowed listing visits. The runtime rejects --outcome, --enforced or --report-only on a filter whose "
          "records cannot carry them (an outcome on interactions, an enforcement on evaluations).\n\n"
          "--from and --to bound the record timestamp, each an RFC3339 timestamp, a duration before now such as "
          "24h, or now.",
      .args = cli::ExactArgs(1),
  });
  o->addFlags(cmd.Flags());
  auto& f = cmd.Flags();
  f.String(&o->recordType, "type", "", "Record type, one of: " + typeWords() + ".");
  f.String(&o->component, "component", "", "Component id of the producer. Requires --type.");
  f.String(&o->evaluation, "evaluation", "", "Evaluation id. Lists every record produced during that evaluation.");
  f.String(&o->subject, "subject", "",
           "Record id. Lists the records about that record, such as the evaluations of an interaction.");
  f.String(&o->control, "control", "",
           "Control id. Lists the evaluations, guardrail decisions and sanitizations of that control.");
  f.String(&o->interaction, "interaction", "",
           "Interaction id. Lists the interaction, the records written during it and its evaluations. --from "
           "defaults to 24h.");
  f.String(&o->outcome, "outcome", "", "Only records with this outcome, one of: " + outcomeWords() + ".");
  f.Bool(&o->enforced, "enforced", false,
         "Only guardrail decisions of an enforcing guardrail. Includes a fail of a fail-open guardrail.");
  f.Bool(&o->reportOnly, "report-only", false, "Only guardrail decisions of a report-only guardrail.");
  f.String(&o->session, "session", "", "Only records of this session.");
  f.String(&o->flow, "flow", "", "Only records of this flow.");
  f.String(&o->from, "from", "",
           "Inclusive lower bound on the record timestamp (RFC3339 timestamp, duration ago, or 'now').");
  f.String(&o->to, "to", "", "Exclusive upper bound on the record timestamp (RFC3339 timestamp, duration ago, or 'now').");
  f.Int(&o->pageSize, "page-size", 0, "The size of pages to fetch. Default and max is 100.");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) -> Result<void> {
    // Bad flags are refused before the service is looked up or anything is dialled.
    lg::RecordFilter filter;
    VEXA_CHECK(o->filter(&filter));
    VEXA_CHECK(o->timeWindow(Clock::now()));
    return o->validate(c, a);
  };
  cmd.run = [o](cli::Command& c, const cli::Args& a) { return listRecords(*o, c, a); };
  return cmd;
}

cli::Command getRecordCommand(command::Env& env, bool local) {
  auto o = std::make_shared<getLedgerRecordOpts>(env);
  cli::Command cmd({
      .use = "get SERVICE_NAME RECORD_ID",
      .short_help = "Get one ledger record.",
      .long_help =
          "The " + ledgerPath(local, " records get") +
          " command shows one ledger record: the metadata every record carries (type, component, references) and "
          "the fields of its type. A record that refers to an interaction is shown with the part of that interaction "
          "it is about: the messages an evaluation judged, the message or tool call a guardrail decided on, or the "
          "result of a tool call intent.\n\n"
          "With --with-records an evaluation record is followed by every record produced during the evaluation, such "
          "as the interactions of a judge agent, newest first. -o json gives the full records.",
      .args = cli::ExactArgs(2),
  });
  o->addFlags(cmd.Flags());
  cmd.Flags().Bool(&o->withRecords, "with-records", false,
                   "Also list the records produced during the evaluation. Applies to evaluation records only.");
  cmd.pre_run = [o](cli::Command& c, const cli::Args& a) { return o->validate(c, a); };
  cmd.run = [o](cli::Command& c, const cli::Args& a) { return getRecord(*o, c, a); };
  return cmd;
}

}  // namespace ledger_detail

Result<void> listLedgerRecordsOpts::leadingFilter(pelmo::backoffice::ledger::v1::RecordFilter* f) const {
  namespace lg = pelmo::backoffice::ledger::v1;
  if (!component.empty() && recordType.empty()) return Errorf("--component requires --type");
  int given = 0;
  for (const std::string* v : {&recordType, &evaluation, &subject, &control, &interaction}) given += v->empty() ? 0 : 1;
  if (given != 1) return Errorf("pass exactly one filter: --type, --evaluation, --subject, --control or --interaction");
  if (!recordType.empty()) {
    const auto& names = printer::ledgerRecordTypeNames();
    auto it = names.find(recordType);
    if (it == names.end()) {
      return Errorf("unknown record type [%s], expected one of: %s", recordType, ledger_detail::typeWords());
    }
    const auto type = static_cast<lg::RecordType>(it->second);
    if (!component.empty()) {
      f->mutable_by_component()->set_component_id(component);
      f->mutable_by_component()->set_record_type(type);
    } else {
      f->mutable_by_record_type()->set_record_type(type);
    }
  } else if (!evaluation.empty()) {
    f->mutable_by_evaluation()->set_evaluation_id(evaluation);
  } else if (!control.empty()) {
    f->mutable_by_control()->set_control_id(control);
  } else if (!interaction.empty()) {
    f->mutable_by_interaction()->set_interaction_id(interaction);
  } else {
    f->mutable_by_subject()->set_record_id(subject);
  }
  return Ok();
}

Result<void> listLedgerRecordsOpts::filter(pelmo::backoffice::ledger::v1::RecordFilter* f) const {
  namespace lg = pelmo::backoffice::ledger::v1;
  VEXA_CHECK(leadingFilter(f));
  if (!outcome.empty()) {
    const auto& names = printer::ledgerOutcomeNames();
    auto it = names.find(outcome);
    if (it == names.end()) {
      return Errorf("unknown outcome [%s], expected one of: %s", outcome, ledger_detail::outcomeWords());
    }
    f->set_outcome(static_cast<lg::RecordOutcome>(it->second));
  }
  if (enforced && reportOnly) return Errorf("--enforced and --report-only exclude each other");
  if (enforced) f->set_enforcement(lg::ENFORCEMENT_ENFORCED);
  if (reportOnly) f->set_enforcement(lg::ENFORCEMENT_REPORT_ONLY);
  f->set_session_id(session);
  f->set_flow_id(flow);
  return Ok();
}

Result<listLedgerRecordsOpts::Window> listLedgerRecordsOpts::timeWindow(std::chrono::system_clock::time_point now) const {
  Window w;
  std::string lower = from;
  if (lower.empty() && !interaction.empty()) lower = "24h";
  if (!lower.empty()) {
    auto t = cliutil::ParseTimeValue(lower, now);
    if (!t.ok()) return Errorf("--from: %w", t.error());
    w.from = *t;
  }
  if (!to.empty()) {
    auto t = cliutil::ParseTimeValue(to, now);
    if (!t.ok()) return Errorf("--to: %w", t.error());
    w.to = *t;
  }
  if (w.from && w.to && !(*w.from < *w.to)) {
    return Errorf("--from must be earlier than --to (from=%s, to=%s)", FormatRFC3339(*w.from), FormatRFC3339(*w.to));
  }
  return w;
}

cli::Command serviceLedgerCommand(command::Env& env, bool local) {
  namespace d = ledger_detail;
  cli::Command group({
      .use = "ledger",
      .short_help = "Inspect the ledger of a service.",
      .long_help = "The " + d::ledgerPath(local, "") +
                   " commands inspect the records a service writes to its ledger: interactions, evaluations, "
                   "guardrail decisions, and the other record types.",
  });
  cli::Command records({
      .use = "records",
      .aliases = {"record"},
      .short_help = "List and get ledger records.",
      .long_help = "The " + d::ledgerPath(local, " records") + " commands list and get the ledger records of a service.",
  });
  records.keep_children_order = true;
  records.AddCommand(d::listRecordsCommand(env, local));
  records.AddCommand(d::getRecordCommand(env, local));
  group.keep_children_order = true;
  group.AddCommand(std::move(records));
  return group;
}

}  // namespace vexa::servicescmd
