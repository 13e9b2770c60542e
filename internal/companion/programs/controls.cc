// Custom controls of the Author phase: promises about one member system beyond the survey, the
// corpus and the corporate set, each a versioned record shared by all cycles. Created, replaced
// and confirmed while Author is open; a frozen version is never written again, a change writes
// the next one. Also the value-table and document checks other phases reuse.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/uuid.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/yaml/yaml_json.h"

namespace vexa::companion::programs {

const std::vector<std::string> kCheckKinds = {"pre-production-test", "production-monitoring", "attestation"};
const std::vector<std::string> kModelScopes = {"any", "provider", "model", "region"};
const std::vector<std::string> kModelRules = {"allowed", "not-allowed", "allowed-only-if"};
const std::vector<std::string> kToolRules = {"allowed", "approval", "never"};
const std::vector<std::string> kDataKinds = {"personal", "special-category", "financial", "credentials"};
const std::vector<std::string> kDataPlaces = {"model", "tool", "logs", "outside-region"};
const std::vector<std::string> kJudgeKinds = {"rule", "model", "person", "reference"};
const std::vector<std::string> kWhenKinds = {"every-decision", "sample", "schedule", "event"};
const std::vector<std::string> kOverKinds = {"each", "share", "groups", "trend"};
const std::vector<std::string> kBreachActions = {"tell-owner", "ticket", "hold-release", "pause"};

// ---- field tables ----

namespace {

const Table<ModelRule>& modelRuleTable() {
  static const Table<ModelRule> t = {textField("scope", &ModelRule::scope), textField("value", &ModelRule::value),
                                     textField("rule", &ModelRule::rule),
                                     textsField("conditions", &ModelRule::conditions)};
  return t;
}
const Table<ToolRule>& toolRuleTable() {
  static const Table<ToolRule> t = {textField("tool", &ToolRule::tool), textField("rule", &ToolRule::rule),
                                    textField("limit", &ToolRule::limit)};
  return t;
}
const Table<DataRule>& dataRuleTable() {
  static const Table<DataRule> t = {textsField("kinds", &DataRule::kinds), textsField("not", &DataRule::notTo)};
  return t;
}
const Table<Governs>& governsTable() {
  static const Table<Governs> t = {optionalField("models", &Governs::models, &modelRuleTable, "ModelRule"),
                                   listField("tools", &Governs::tools, &toolRuleTable, "ToolRule"),
                                   optionalField("data", &Governs::data, &dataRuleTable, "DataRule")};
  return t;
}
const Table<Judge>& judgeTable() {
  static const Table<Judge> t = {textField("kind", &Judge::kind), textsField("rubric", &Judge::rubric),
                                 textField("passWhen", &Judge::passWhen)};
  return t;
}
const Table<When>& whenTable() {
  static const Table<When> t = {textField("kind", &When::kind), textField("detail", &When::detail)};
  return t;
}
const Table<Over>& overTable() {
  static const Table<Over> t = {textField("kind", &Over::kind), textField("detail", &Over::detail)};
  return t;
}
const Table<Breach>& breachTable() {
  static const Table<Breach> t = {textField("production", &Breach::production), textField("release", &Breach::release),
                                  textsField("responses", &Breach::responses)};
  return t;
}
const Table<Measure>& measureTable() {
  static const Table<Measure> t = {textField("question", &Measure::question),
                                   recordField("judge", &Measure::judge, &judgeTable, "Judge"),
                                   listField("when", &Measure::when, &whenTable, "When"),
                                   recordField("over", &Measure::over, &overTable, "Over"),
                                   recordField("breach", &Measure::breach, &breachTable, "Breach")};
  return t;
}
const Table<Evidence>& evidenceTable() {
  static const Table<Evidence> t = {textField("record", &Evidence::record),
                                    boolField("reasonRequired", &Evidence::reasonRequired),
                                    textField("retention", &Evidence::retention)};
  return t;
}

// The technical form: any JSON object, kept as its JSON text and stored as YAML.
Field<ControlBody> technicalField() {
  return {"technical", InYAML::omitEmpty, InJSON::always, [](const ControlBody& b) { return !b.technical; },
          [](const ControlBody& b) {
            auto n = yaml::FromJsonText(*b.technical);
            return n.ok() ? *n : yaml::Null();
          },
          [](const yaml::Node& n, ControlBody& b, bool) -> Result<void> {
            VEXA_TRY(std::string text, yaml::ToJsonText(n));
            b.technical = std::move(text);
            return Ok();
          },
          [](json::Writer& w, const ControlBody& b) {
            if (b.technical) {
              w.Raw(*b.technical);
            } else {
              w.Null();
            }
          }};
}

const Table<ControlBody>& bodyTable() {
  using B = ControlBody;
  static const Table<B> t = {textField("title", &B::title),
                             textField("risk", &B::risk),
                             textField("mustBeTrue", &B::mustBeTrue),
                             textField("why", &B::why),
                             textsField("answers", &B::answers),
                             textField("system", &B::system),
                             textField("decision", &B::decision),
                             textField("startsWhen", &B::startsWhen),
                             textsField("roles", &B::roles),
                             recordField("governs", &B::governs, &governsTable, "Governs"),
                             textsField("checks", &B::checks),
                             optionalField("measure", &B::measure, &measureTable, "Measure"),
                             recordField("evidence", &B::evidence, &evidenceTable, "Evidence"),
                             textField("owner", &B::owner),
                             technicalField()};
  return t;
}

// A field of the body standing at the record's own level.
Field<controlFile> inlineBody(const Field<ControlBody>& f) {
  return {f.key,
          f.yaml,
          f.json,
          [e = f.empty](const controlFile& c) { return e(c.body); },
          [e = f.encode](const controlFile& c) { return e(c.body); },
          [d = f.decode](const yaml::Node& n, controlFile& c, bool strict) { return d(n, c.body, strict); },
          [wr = f.write](json::Writer& w, const controlFile& c) { wr(w, c.body); }};
}

}  // namespace

const Table<controlFile>& controlTable() {
  static const Table<controlFile> t = [] {
    Table<controlFile> t = {textField("id", &controlFile::id), intField("version", &controlFile::version),
                            intField("cycle", &controlFile::cycle)};
    for (const Field<ControlBody>& f : bodyTable()) t.push_back(inlineBody(f));
    t.push_back(optionalField("confirmed", &controlFile::confirmed, &stampTable, "Stamp"));
    return t;
  }();
  return t;
}

// ---- the value-table and document checks ----

Result<void> oneOf(const std::string& name, const std::string& value, const std::vector<std::string>& table) {
  if (std::find(table.begin(), table.end(), value) != table.end()) return Ok();
  return invalid(Sprintf("%s is one of %s", name, text::Join(table, ", ")));
}

Result<void> allOf(const std::string& name, const std::vector<std::string>& values,
                   const std::vector<std::string>& table) {
  if (values.size() > table.size()) return invalid(Sprintf("%s names a value twice", name));
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string& v = values[i];
    bool known = std::find(table.begin(), table.end(), v) != table.end();
    bool again = std::find(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(i), v) !=
                 values.begin() + static_cast<std::ptrdiff_t>(i);
    if (!known || again) {
      return invalid(Sprintf("%s holds %q; it names each of %s at most once", name, v, text::Join(table, ", ")));
    }
  }
  return Ok();
}

Result<void> texts(const std::string& name, const std::vector<std::string>& values, size_t most) {
  if (values.size() > 64) return invalid(Sprintf("%s holds more than %d entries", name, static_cast<int64_t>(64)));
  for (size_t i = 0; i < values.size(); ++i) {
    VEXA_CHECK(validText(Sprintf("%s[%d]", name, static_cast<int64_t>(i)), values[i], most, true));
  }
  return Ok();
}

namespace {

constexpr int64_t kMostDocumentValues = 2000;
constexpr int kMostDocumentDepth = 8;

Result<void> documentValue(const std::string& name, const nlohmann::json& v, int depth, int64_t& count) {
  ++count;
  if (count > kMostDocumentValues || depth > kMostDocumentDepth) {
    return invalid(Sprintf("%s is larger than %d values or deeper than %d levels", name, kMostDocumentValues,
                           static_cast<int64_t>(kMostDocumentDepth)));
  }
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::boolean:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return Ok();
    case nlohmann::json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return invalid(Sprintf("%s is not a number", name));
      return Ok();
    case nlohmann::json::value_t::string:
      return validText(name, v.get_ref<const std::string&>(), 4000, true);
    case nlohmann::json::value_t::object:
      // The map keeps its keys in ascending byte order.
      for (auto it = v.begin(); it != v.end(); ++it) {
        VEXA_CHECK(validText(name + " key", it.key(), 200, false));
        VEXA_CHECK(documentValue(name + "." + it.key(), it.value(), depth + 1, count));
      }
      return Ok();
    case nlohmann::json::value_t::array:
      for (size_t i = 0; i < v.size(); ++i) {
        VEXA_CHECK(documentValue(Sprintf("%s[%d]", name, static_cast<int64_t>(i)), v[i], depth + 1, count));
      }
      return Ok();
    default:
      return invalid(Sprintf("%s holds a value JSON does not", name));
  }
}

}  // namespace

Result<void> validDocument(const std::string& name, const std::string& jsonText) {
  nlohmann::json v = nlohmann::json::parse(jsonText, nullptr, false);
  if (v.is_discarded()) return invalid(Sprintf("%s holds a value JSON does not", name));
  int64_t count = 0;
  return documentValue(name, v, 0, count);
}

// ---- the body's checks ----

Result<void> validControl(const ControlBody& b, const std::vector<std::string>& members, const Setup& setup) {
  if (text::TrimSpace(b.title).empty()) return invalid("title is empty");
  VEXA_CHECK(validText("title", b.title, 200, false));
  const std::pair<const char*, const std::string*> long_texts[] = {
      {"risk", &b.risk},           {"mustBeTrue", &b.mustBeTrue},           {"why", &b.why},
      {"decision", &b.decision},   {"startsWhen", &b.startsWhen},           {"evidence.record", &b.evidence.record},
      {"evidence.retention", &b.evidence.retention}};
  for (const auto& [name, value] : long_texts) VEXA_CHECK(validText(name, *value, 4000, true));
  if (b.answers.size() > 64) {
    return invalid(Sprintf("answers holds more than %d requirements", static_cast<int64_t>(64)));
  }
  for (size_t i = 0; i < b.answers.size(); ++i) {
    if (!IsLongToken(b.answers[i])) {
      return invalid(Sprintf("answers[%d] %q is not a requirement id", static_cast<int64_t>(i), b.answers[i]));
    }
  }
  if (std::find(members.begin(), members.end(), b.system) == members.end()) {
    return invalid("system is a member the cycle issues a bundle for");
  }
  VEXA_CHECK(validTokens("roles", b.roles));
  if (std::none_of(setup.roles.begin(), setup.roles.end(), [&](const Role& r) { return r.id == b.owner; })) {
    return invalid("owner names a role of the program's setup");
  }
  if (b.checks.empty()) return invalid("checks names at least one way the promise is checked");
  VEXA_CHECK(allOf("checks", b.checks, kCheckKinds));
  auto named = [&](const char* kind) { return std::find(b.checks.begin(), b.checks.end(), kind) != b.checks.end(); };
  if (b.measure.has_value() != (named("pre-production-test") || named("production-monitoring"))) {
    return invalid(
        "measure is set when, and only when, a pre-production test or production monitoring checks the control");
  }
  if (const auto& m = b.governs.models) {
    VEXA_CHECK(oneOf("governs.models.scope", m->scope, kModelScopes));
    VEXA_CHECK(oneOf("governs.models.rule", m->rule, kModelRules));
    VEXA_CHECK(validText("governs.models.value", m->value, 200, false));
    VEXA_CHECK(texts("governs.models.conditions", m->conditions, 200));
  }
  if (b.governs.tools.size() > 64) {
    return invalid(Sprintf("governs.tools holds more than %d tools", static_cast<int64_t>(64)));
  }
  for (size_t i = 0; i < b.governs.tools.size(); ++i) {
    const ToolRule& t = b.governs.tools[i];
    const std::string name = Sprintf("governs.tools[%d]", static_cast<int64_t>(i));
    if (text::TrimSpace(t.tool).empty()) return invalid(Sprintf("%s names no tool", name));
    VEXA_CHECK(oneOf(name + ".rule", t.rule, kToolRules));
    VEXA_CHECK(texts(name, {t.tool, t.limit}, 200));
  }
  if (const auto& d = b.governs.data) {
    VEXA_CHECK(allOf("governs.data.kinds", d->kinds, kDataKinds));
    VEXA_CHECK(allOf("governs.data.not", d->notTo, kDataPlaces));
  }
  if (const auto& m = b.measure) {
    VEXA_CHECK(validText("measure.question", m->question, 4000, true));
    VEXA_CHECK(oneOf("measure.judge.kind", m->judge.kind, kJudgeKinds));
    std::vector<std::string> rubric = m->judge.rubric;
    rubric.push_back(m->judge.passWhen);
    VEXA_CHECK(texts("measure.judge.rubric", rubric, 4000));
    if (m->when.empty() || m->when.size() > kWhenKinds.size()) {
      return invalid(Sprintf("measure.when names from 1 to %d moments", static_cast<int64_t>(kWhenKinds.size())));
    }
    for (size_t i = 0; i < m->when.size(); ++i) {
      VEXA_CHECK(oneOf(Sprintf("measure.when[%d].kind", static_cast<int64_t>(i)), m->when[i].kind, kWhenKinds));
      VEXA_CHECK(validText(Sprintf("measure.when[%d].detail", static_cast<int64_t>(i)), m->when[i].detail, 200, false));
    }
    VEXA_CHECK(oneOf("measure.over.kind", m->over.kind, kOverKinds));
    VEXA_CHECK(texts("measure", {m->over.detail, m->breach.production, m->breach.release}, 4000));
    VEXA_CHECK(allOf("measure.breach.responses", m->breach.responses, kBreachActions));
  }
  if (b.technical) VEXA_CHECK(validDocument("technical", *b.technical));
  return Ok();
}

// ---- reading ----

namespace {

std::vector<std::string> controlPath(const std::string& id, int64_t version) {
  return {"controls", id, std::to_string(version) + ".yaml"};
}

Result<controlFile> readControl(const folder& f, const std::string& id, int64_t version) {
  controlFile c;
  VEXA_CHECK(readRecord(f, [&](const yaml::Node& n) { return decodeWith(controlTable(), "controlFile", n, &c); },
                        "controls", id, version));
  return c;
}

void writeControl(json::Writer& w, const controlFile& c, bool frozen) {
  w.BeginObject();
  writeMembers(controlTable(), w, c);
  w.Key("frozen").Bool(frozen).EndObject();
}

Result<Answer> controlAnswer(const controlFile& c, int status) {
  json::Writer w = newWriter();
  writeControl(w, c, false);
  return answer(w, status);
}

Output* controlOutput(Phase& p, const std::string& id) {
  for (Output& o : p.outputs) {
    if (o.record == "controls" && o.key == id) return &o;
  }
  return nullptr;
}

}  // namespace

Result<controlFile> frozenControl(const folder& f, const std::vector<cycleFile>& all, const std::string& id) {
  int64_t best = 0;
  for (const cycleFile& c : all) {
    if (c.abandoned) continue;
    const Phase* author = c.phaseNamed("author");
    if (author == nullptr) continue;
    for (const Output& o : author->outputs) {
      if (o.record == "controls" && o.key == id && o.frozen) best = std::max(best, o.version);
    }
  }
  if (best == 0) return Refuse(404, "no-control", Sprintf("no locked Author holds custom control '%s'", id));
  return readControl(f, id, best);
}

Result<void> readyControls(const folder& f, const Phase& author) {
  for (const Output& o : author.outputs) {
    if (o.record != "controls") continue;
    VEXA_TRY(controlFile c, readControl(f, o.key, o.version));
    if (!c.confirmed) {
      return Refuse(409, "not-ready", Sprintf("custom control %s (%s) is not confirmed", c.id, c.body.title),
                    "confirm each control's technical form");
    }
  }
  return Ok();
}

Result<std::pair<loaded, cycleFile>> cycleRead(const API::Impl& api, const std::string& program,
                                               const std::string& number) {
  VEXA_TRY(loaded l, loadedProgram(api, program));
  VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
  VEXA_TRY(cycleFile c, cycleNamed(all, program, number));
  return std::pair<loaded, cycleFile>{std::move(l), std::move(c)};
}

// ---- the routes ----

namespace {

// The body's destinations for the strict decoder. Nested tables point into this value, so it
// stays where it was made.
struct controlDecoder {
  ControlBody b;
  ModelRule models;
  DataRule data;
  Measure measure;
  std::string technical;
  bool hasModels = false, hasData = false, hasMeasure = false, hasTechnical = false;
  jsonhttp::Members root, governs, modelsM, dataM, measureM, judgeM, overM, breachM, evidenceM;

  controlDecoder() {
    modelsM.String("scope", &models.scope)
        .String("value", &models.value)
        .String("rule", &models.rule)
        .Strings("conditions", &models.conditions);
    dataM.Strings("kinds", &data.kinds).Strings("not", &data.notTo);
    governs.Object("models", &modelsM, &hasModels)
        .Objects("tools", &b.governs.tools,
                 [](jsonhttp::Members& m, ToolRule& t) {
                   m.String("tool", &t.tool).String("rule", &t.rule).String("limit", &t.limit);
                 })
        .Object("data", &dataM, &hasData);
    judgeM.String("kind", &measure.judge.kind)
        .Strings("rubric", &measure.judge.rubric)
        .String("passWhen", &measure.judge.passWhen);
    overM.String("kind", &measure.over.kind).String("detail", &measure.over.detail);
    breachM.String("production", &measure.breach.production)
        .String("release", &measure.breach.release)
        .Strings("responses", &measure.breach.responses);
    measureM.String("question", &measure.question)
        .Object("judge", &judgeM)
        .Objects("when", &measure.when,
                 [](jsonhttp::Members& m, When& x) { m.String("kind", &x.kind).String("detail", &x.detail); })
        .Object("over", &overM)
        .Object("breach", &breachM);
    evidenceM.String("record", &b.evidence.record)
        .Bool("reasonRequired", &b.evidence.reasonRequired)
        .String("retention", &b.evidence.retention);
    root.String("title", &b.title)
        .String("risk", &b.risk)
        .String("mustBeTrue", &b.mustBeTrue)
        .String("why", &b.why)
        .Strings("answers", &b.answers)
        .String("system", &b.system)
        .String("decision", &b.decision)
        .String("startsWhen", &b.startsWhen)
        .Strings("roles", &b.roles)
        .Object("governs", &governs)
        .Strings("checks", &b.checks)
        .Object("measure", &measureM, &hasMeasure)
        .Object("evidence", &evidenceM)
        .String("owner", &b.owner)
        .Raw("technical", &technical, &hasTechnical);
  }
  controlDecoder(const controlDecoder&) = delete;
  controlDecoder& operator=(const controlDecoder&) = delete;

  Result<ControlBody> body() const {
    ControlBody out = b;
    if (hasModels) out.governs.models = models;
    if (hasData) out.governs.data = data;
    if (hasMeasure) out.measure = measure;
    if (hasTechnical) {
      if (technical.empty() || technical[0] != '{') return invalid("invalid JSON body: technical is not an object");
      out.technical = technical;
    }
    return out;
  }
};

Result<ControlBody> decodeControl(httpx::ResponseWriter& w, httpx::Request& r) {
  controlDecoder d;
  VEXA_CHECK(decode(w, r, d.root));
  return d.body();
}

constexpr size_t kMostControls = 500;
constexpr int kIdDraws = 5;

// A new control's id, drawn again while its folder exists, so that a collision never replaces
// another control's records.
Result<std::string> drawControlID(const API::Impl& api, const folder& f) {
  for (int i = 0; i < kIdDraws; ++i) {
    VEXA_TRY(std::string bytes, api.randomBytes ? api.randomBytes(6) : RandomBytes(6));
    std::string id = "custom-" + hexOf(bytes);
    if (!IsCustomID(id)) return Error("the random source gave other than 6 bytes");
    VEXA_TRY(std::string dir, f.path({"controls", id}));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) {
      if (errno == ENOENT) return id;
      return Error(Sprintf("%s cannot be looked at: %s", dir, std::string(std::strerror(errno))));
    }
  }
  return Error(Sprintf("no unused custom control id was drawn in %d tries", static_cast<int64_t>(kIdDraws)));
}

Result<Answer> listControls(const API::Impl& api, const std::string& program, const std::string& number) {
  VEXA_TRY(auto read, cycleRead(api, program, number));
  json::Writer w = newWriter();
  w.BeginObject().Key("controls").BeginArray();
  if (const Phase* author = read.second.phaseNamed("author")) {
    for (const Output& o : author->outputs) {
      if (o.record != "controls") continue;
      VEXA_TRY(controlFile c, readControl(read.first.f, o.key, o.version));
      writeControl(w, c, o.frozen);
    }
  }
  w.EndArray().EndObject();
  return answer(w, 200);
}

Result<Answer> newControl(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                          const std::string& program, const std::string& number) {
  VEXA_TRY(ControlBody body, decodeControl(w, r));
  controlFile made;
  VEXA_CHECK(editPhase(api, program, number, "author",
                       [&](const loaded& l, cycleFile& c, Phase& p, const Stamp&, staged& s) -> Result<void> {
                         VEXA_CHECK(validControl(body, c.members, l.inForce()));
                         if (p.outputs.size() >= kMostControls) {
                           return Refuse(409, "too-large", Sprintf("a cycle writes at most %d custom controls",
                                                                   static_cast<int64_t>(kMostControls)));
                         }
                         VEXA_TRY(std::string id, drawControlID(api, l.f));
                         made = controlFile{id, 1, c.number, body, std::nullopt};
                         p.outputs.push_back({"controls", id, 1, false});
                         return s.addNew(encodeWith(controlTable(), made), controlPath(id, 1));
                       }));
  return controlAnswer(made, 201);
}

using ControlEdit = std::function<Result<void>(const cycleFile&, const loaded&, const Stamp&, controlFile&)>;

Result<Answer> changeControl(const API::Impl& api, const std::string& program, const std::string& number,
                             const std::string& id, const ControlEdit& apply) {
  if (!IsCustomID(id)) return Refuse(404, "no-control", Sprintf("no custom control '%s'", id));
  controlFile changed;
  VEXA_CHECK(editPhase(api, program, number, "author",
                       [&](const loaded& l, cycleFile& c, Phase& p, const Stamp& st, staged& s) -> Result<void> {
                         Output* entry = controlOutput(p, id);
                         if (entry != nullptr && !entry->frozen) {
                           VEXA_TRY(changed, readControl(l.f, id, entry->version));
                           VEXA_CHECK(apply(c, l, st, changed));
                           return s.add(encodeWith(controlTable(), changed), controlPath(id, entry->version));
                         }
                         VEXA_TRY(std::vector<cycleFile> all, cycles(l.f));
                         VEXA_TRY(changed, frozenControl(l.f, all, id));
                         VEXA_TRY(int64_t version, nextVersion(l.f, "controls", id));
                         changed.version = version;
                         changed.cycle = c.number;
                         if (entry == nullptr) {
                           p.outputs.push_back({"controls", id, version, false});
                         } else {
                           entry->version = version;
                           entry->frozen = false;
                         }
                         VEXA_CHECK(apply(c, l, st, changed));
                         return s.addNew(encodeWith(controlTable(), changed), controlPath(id, version));
                       }));
  return controlAnswer(changed, 200);
}

Result<Answer> putControl(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                          const std::string& program, const std::string& number, const std::string& id) {
  VEXA_TRY(ControlBody body, decodeControl(w, r));
  return changeControl(api, program, number, id,
                       [&](const cycleFile& c, const loaded& l, const Stamp&, controlFile& rec) -> Result<void> {
                         VEXA_CHECK(validControl(body, c.members, l.inForce()));
                         // A new body needs a new confirmation of its technical form.
                         rec.body = body;
                         rec.confirmed.reset();
                         return Ok();
                       });
}

Result<Answer> confirmControl(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                              const std::string& program, const std::string& number, const std::string& id) {
  jsonhttp::Members none;
  VEXA_CHECK(decode(w, r, none));
  return changeControl(api, program, number, id,
                       [&](const cycleFile&, const loaded&, const Stamp& st, controlFile& rec) -> Result<void> {
                         if (!rec.body.technical) {
                           return Refuse(409, "not-ready", Sprintf("control %s has no technical form to confirm", id),
                                         "have Vexa Specify draft its technical form first");
                         }
                         rec.confirmed = st;
                         return Ok();
                       });
}

}  // namespace

Result<Answer> serveControls(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                             const std::vector<std::string>& rest) {
  const std::string& m = r.method;
  const std::string& program = rest[0];
  const std::string& number = rest[1];
  if (rest.size() == 3) {
    if (m == "GET") return listControls(api, program, number);
    if (m == "POST") return newControl(api, w, r, program, number);
  } else if (rest.size() == 4 && m == "PUT") {
    return putControl(api, w, r, program, number, rest[3]);
  } else if (rest.size() == 5 && rest[4] == "confirm" && m == "POST") {
    return confirmControl(api, w, r, program, number, rest[3]);
  }
  return notFound();
}

}  // namespace vexa::companion::programs
