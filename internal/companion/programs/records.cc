// The field tables of the cycle record, its parts and the answer sets, and the YAML form every
// record file is written in.
#include "internal/companion/programs/cycles.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/yaml_json.h"

#include <utility>

#include <nlohmann/json.hpp>

namespace vexa::companion::programs {

Result<std::string> yamlOf(const yaml::Node& record) {
  // Characters beyond U+FFFF are written as they are: the record bounds count bytes, and a
  // text at its most characters must not grow two and a half times by escaping.
  return yaml::Emit(record, yaml::EmitOptions{.indent = 2, .astral_printable = true});
}

const Table<Stamp>& stampTable() {
  static const Table<Stamp> t = {textField("by", &Stamp::by), timeField("at", &Stamp::at)};
  return t;
}

const Table<Person>& personTable() {
  static const Table<Person> t = {textField("login", &Person::login), textField("name", &Person::name)};
  return t;
}

const Table<SignerRule>& ruleTable() {
  static const Table<SignerRule> t = {
      textField("lockPoint", &SignerRule::lockPoint), intField("signers", &SignerRule::signers),
      textsField("roles", &SignerRule::roles),        textField("order", &SignerRule::order),
      boolField("notAuthor", &SignerRule::notAuthor)};
  return t;
}

const Table<Output>& outputTable() {
  static const Table<Output> t = {textField("record", &Output::record), textField("key", &Output::key),
                                  intField("version", &Output::version), boolField("frozen", &Output::frozen)};
  return t;
}

const Table<Signature>& signatureTable() {
  static const Table<Signature> t = {textField("by", &Signature::by), timeField("at", &Signature::at),
                                     textField("role", &Signature::role), textField("as", &Signature::as),
                                     recordField("for", &Signature::forWhom, &personTable, "Person")};
  return t;
}

const Table<PhaseEvent>& eventTable() {
  static const Table<PhaseEvent> t = {textField("event", &PhaseEvent::event), textField("by", &PhaseEvent::by),
                                      timeField("at", &PhaseEvent::at)};
  return t;
}

const Table<Trigger>& triggerTable() {
  static const Table<Trigger> t = {
      textField("kind", &Trigger::kind), textField("summary", &Trigger::summary),
      textField("member", &Trigger::member, InYAML::omitEmpty, InJSON::omitEmpty),
      textField("id", &Trigger::id, InYAML::omitEmpty, InJSON::omitEmpty)};
  return t;
}

const Table<Abandonment>& abandonmentTable() {
  static const Table<Abandonment> t = {textField("by", &Abandonment::by), timeField("at", &Abandonment::at),
                                       textField("reason", &Abandonment::reason)};
  return t;
}

// The view of a phase leaves out the kept rule and the shown fingerprints; the cycle view
// writes the phase's lock point and rule after these members.
const Table<Phase>& phaseTable() {
  static const Table<Phase> t = {
      textField("phase", &Phase::phase),
      textField("state", &Phase::state),
      textsField("changed", &Phase::changed, InYAML::omitEmpty),
      intField("from", &Phase::from, InYAML::omitEmpty, InJSON::omitEmpty),
      listField("outputs", &Phase::outputs, &outputTable, "Output", InYAML::omitEmpty),
      textsField("authors", &Phase::authors, InYAML::omitEmpty),
      listField("signatures", &Phase::signatures, &signatureTable, "Signature", InYAML::omitEmpty),
      optionalField("rule", &Phase::rule, &ruleTable, "SignerRule", InJSON::never),
      optionalField("locked", &Phase::locked, &stampTable, "Stamp"),
      listField("history", &Phase::history, &eventTable, "PhaseEvent"),
      textMapField("shown", &Phase::shown, InYAML::omitEmpty, InJSON::never)};
  return t;
}

const Table<cycleFile>& cycleTable() {
  static const Table<cycleFile> t = {
      intField("number", &cycleFile::number),
      recordField("trigger", &cycleFile::trigger, &triggerTable, "Trigger"),
      boolField("urgent", &cycleFile::urgent),
      recordField("started", &cycleFile::started, &stampTable, "Stamp"),
      optionalField("closed", &cycleFile::closed, &stampTable, "Stamp"),
      optionalField("abandoned", &cycleFile::abandoned, &abandonmentTable, "Abandonment"),
      intField("setupVersion", &cycleFile::setupVersion),
      textField("corpus", &cycleFile::corpus),
      textsField("members", &cycleFile::members),
      listField("phases", &cycleFile::phases, &phaseTable, "Phase", InYAML::always, InJSON::never)};
  return t;
}

namespace {

// A summary reads only the state of each phase.
struct phaseState {
  std::string state;
};
const Table<phaseState>& phaseStateTable() {
  static const Table<phaseState> t = {textField("state", &phaseState::state)};
  return t;
}

}  // namespace

const Table<CycleSummary>& summaryTable() {
  static const Table<CycleSummary> t = {
      intField("number", &CycleSummary::number),
      recordField("trigger", &CycleSummary::trigger, &triggerTable, "Trigger"),
      boolField("urgent", &CycleSummary::urgent),
      recordField("started", &CycleSummary::started, &stampTable, "Stamp"),
      optionalField("closed", &CycleSummary::closed, &stampTable, "Stamp"),
      optionalField("abandoned", &CycleSummary::abandoned, &abandonmentTable, "Abandonment"),
      Field<CycleSummary>{
          "phases", InYAML::always, InJSON::always, [](const CycleSummary&) { return false; },
          [](const CycleSummary& s) {
            yaml::Node seq = yaml::Seq();
            for (const std::string& x : s.phases) seq.Append(encodeWith(phaseStateTable(), phaseState{x}));
            return seq;
          },
          [](const yaml::Node& n, CycleSummary& s, bool strict) -> Result<void> {
            if (!n.IsSequence()) return Error(Sprintf("line %d: a list of Phase is expected", n.line()));
            s.phases.clear();
            for (size_t i = 0; i < n.size(); ++i) {
              phaseState p;
              VEXA_CHECK(decodeWith(phaseStateTable(), "Phase", n[i].Resolve(), &p, strict));
              s.phases.push_back(p.state);
            }
            return Ok();
          },
          [](json::Writer& w, const CycleSummary& s) {
            w.BeginArray();
            for (const std::string& x : s.phases) w.String(x);
            w.EndArray();
          }}};
  return t;
}

const Table<Question>& questionTable() {
  static const Table<Question> t = {
      textField("id", &Question::id), boolField("offersNone", &Question::offersNone),
      textField("state", &Question::state),
      Field<Question>{
          "value", InYAML::omitEmpty, InJSON::omitEmpty, [](const Question& q) { return !q.value; },
          // The answer keeps the digits of its numbers as they were sent.
          [](const Question& q) {
            auto n = yaml::FromJsonText(*q.value);
            return n.ok() ? *n : yaml::Null();
          },
          [](const yaml::Node& n, Question& q, bool) -> Result<void> {
            VEXA_TRY(std::string text, yaml::ToJsonText(n));
            q.value = std::move(text);
            return Ok();
          },
          [](json::Writer& w, const Question& q) { w.Raw(*q.value); }}};
  return t;
}

const Table<answerSetFile>& answerSetTable() {
  static const Table<answerSetFile> t = {
      textField("member", &answerSetFile::member), intField("version", &answerSetFile::version),
      intField("cycle", &answerSetFile::cycle), textField("corpus", &answerSetFile::corpus),
      listField("questions", &answerSetFile::questions, &questionTable, "Question")};
  return t;
}

Phase* cycleFile::phaseNamed(const std::string& name) {
  return const_cast<Phase*>(std::as_const(*this).phaseNamed(name));
}

const Phase* cycleFile::phaseNamed(const std::string& name) const {
  for (const Phase& p : phases) {
    if (p.phase == name) return &p;
  }
  return nullptr;
}

}  // namespace vexa::companion::programs
