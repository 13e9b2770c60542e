// Bundle files: the content a cycle issued for one member, held as canonical JSON whose SHA-256
// is its fingerprint, and the signing record beside it. Readers check the fingerprint over the
// raw bytes, and count a bundle only when the cycle record that issued it names it.
#include <fcntl.h>

#include <algorithm>

#include "internal/base/hash.h"
#include "internal/base/json_writer.h"
#include "internal/companion/programs/cycles.h"
#include "internal/fsutil/fsutil.h"
#include "internal/govdoc/json.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "nlohmann/json.hpp"

namespace vexa::companion::programs {

namespace {

const Table<CorporateSet>& bundleSetTable() {
  static const Table<CorporateSet> t = {textField("name", &CorporateSet::name),
                                        textField("version", &CorporateSet::version)};
  return t;
}

const Table<ProgramRef>& bundleProgramTable() {
  static const Table<ProgramRef> t = {
      textField("id", &ProgramRef::id), textField("name", &ProgramRef::name),
      {"created", InYAML::omitEmpty, InJSON::omitEmpty, [](const ProgramRef& v) { return !v.created; },
       [](const ProgramRef& v) { return yaml::Node(FormatRFC3339(*v.created)); },
       [](const yaml::Node& n, ProgramRef& v, bool) -> Result<void> {
         VEXA_TRY(std::string s, yaml::ReadString(n));
         VEXA_TRY(v.created, ParseRFC3339(s));
         return Ok();
       },
       [](json::Writer& w, const ProgramRef& v) { w.String(FormatRFC3339(*v.created)); }}};
  return t;
}

// The member's system: coordinates left out of YAML when empty, always in JSON.
const Table<MemberSystem>& bundleSystemTable() {
  static const Table<MemberSystem> t = {
      textField("id", &MemberSystem::id), textField("name", &MemberSystem::name),
      textField("coordinates", &MemberSystem::coordinates, InYAML::omitEmpty, InJSON::always)};
  return t;
}

const Table<BuiltFrom>& builtFromTable() {
  static const Table<BuiltFrom> t = {
      intField("programAnswers", &BuiltFrom::programAnswers), intField("answers", &BuiltFrom::answers),
      intField("candidates", &BuiltFrom::candidates), intField("draft", &BuiltFrom::draft),
      intField("destinations", &BuiltFrom::destinations)};
  return t;
}

const Table<EvidencePath>& evidencePathTable() {
  static const Table<EvidencePath> t = {textField("destination", &EvidencePath::destination),
                                        textField("source", &EvidencePath::source)};
  return t;
}

const Table<BundleRow>& bundleRowTable() {
  static const Table<BundleRow> t = {
      textField("control", &BundleRow::control),
      textField("source", &BundleRow::source),
      textField("title", &BundleRow::title),
      intField("version", &BundleRow::version, InYAML::omitEmpty, InJSON::omitEmpty),
      optionalField("set", &BundleRow::set, &bundleSetTable, "CorporateSet", InJSON::omitEmpty),
      listField("destinations", &BundleRow::destinations, &evidencePathTable, "EvidencePath"),
      boolField("noEvidenceSource", &BundleRow::noEvidenceSource)};
  return t;
}

const Table<LeftOut>& leftOutTable() {
  static const Table<LeftOut> t = {textField("requirement", &LeftOut::requirement),
                                   recordField("reason", &LeftOut::reason, &reasonTable, "Reason")};
  return t;
}

const Table<Signed>& signedTable() {
  static const Table<Signed> t = {
      optionalField("rule", &Signed::rule, &ruleTable, "SignerRule", InJSON::omitEmpty),
      listField("signatures", &Signed::signatures, &signatureTable, "Signature"),
      optionalField("signed", &Signed::signedBy, &stampTable, "Stamp", InJSON::omitEmpty)};
  return t;
}

// A signature's keys written inline, then the reason.
const Table<Withdrawal>& withdrawalTable() {
  static const Table<Withdrawal> t = [] {
    Table<Withdrawal> out;
    for (const Field<Signature>& f : signatureTable()) {
      out.push_back({f.key, f.yaml, f.json, [f](const Withdrawal& v) { return f.empty(v.by); },
                     [f](const Withdrawal& v) { return f.encode(v.by); },
                     [f](const yaml::Node& n, Withdrawal& v, bool strict) { return f.decode(n, v.by, strict); },
                     [f](json::Writer& w, const Withdrawal& v) { f.write(w, v.by); }});
    }
    out.push_back(textField("reason", &Withdrawal::reason));
    return out;
  }();
  return t;
}

// Records stored as they came, not looked into here.
template <class T>
Field<T> nodesField(std::string key, std::vector<yaml::Node> T::*m) {
  return {std::move(key), InYAML::omitEmpty, InJSON::omitEmpty, [m](const T& v) { return (v.*m).empty(); },
          [m](const T& v) {
            yaml::Node s = yaml::Seq();
            for (const yaml::Node& x : v.*m) s.Append(x);
            return s;
          },
          [m](const yaml::Node& n, T& v, bool) -> Result<void> {
            if (!n.IsSequence()) return Error(Sprintf("line %d: a list is expected", n.line()));
            (v.*m).clear();
            for (size_t i = 0; i < n.size(); ++i) (v.*m).push_back(n[i].Resolve());
            return Ok();
          },
          [m](json::Writer& w, const T& v) {
            w.BeginArray();
            for (size_t i = 0; i < (v.*m).size(); ++i) w.Null();
            w.EndArray();
          }};
}

const Table<Pending>& pendingTable() {
  static const Table<Pending> t = {
      recordField("implementation", &Pending::implementation, &signedTable, "Signed"),
      nodesField("evidence", &Pending::evidence),
      listField("excepted", &Pending::excepted, &exceptionTable, "exceptionFile", InYAML::omitEmpty, InJSON::omitEmpty)};
  return t;
}

const Table<ChainEntry>& chainEntryTable() {
  static const Table<ChainEntry> t = {intField("version", &ChainEntry::version),
                                      textField("digest", &ChainEntry::digest),
                                      textField("createdAt", &ChainEntry::createdAt)};
  return t;
}

const Table<OutputRecord>& outputRecordTable() {
  static const Table<OutputRecord> t = {
      textField("kind", &OutputRecord::kind),     textField("released", &OutputRecord::released),
      timeField("at", &OutputRecord::at),         textField("digest", &OutputRecord::digest),
      intField("bytes", &OutputRecord::bytes),    textField("idea", &OutputRecord::idea, InYAML::omitEmpty, InJSON::omitEmpty)};
  return t;
}

std::string joinedPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::vector<std::string> bundlePath(const std::string& member, int64_t number, const std::string& file) {
  return {"bundles", member, std::to_string(number), file};
}

// A JSON value as a YAML tree, so that the field tables read it.
yaml::Node nodeOfJSON(const nlohmann::json& j) {
  if (j.is_object()) {
    yaml::Node m = yaml::Map();
    for (auto it = j.begin(); it != j.end(); ++it) m.Add(it.key(), nodeOfJSON(it.value()));
    return m;
  }
  if (j.is_array()) {
    yaml::Node s = yaml::Seq();
    for (const auto& x : j) s.Append(nodeOfJSON(x));
    return s;
  }
  if (j.is_string()) return yaml::Node(j.get<std::string>());
  if (j.is_boolean()) return yaml::Node(j.get<bool>());
  if (j.is_number_integer()) return yaml::Node(j.get<int64_t>());
  if (j.is_number()) return yaml::Node(j.get<double>());
  return yaml::Null();
}

Result<signingFile> readSigningAt(const folder& f, const std::string& member, int64_t number, bool* found) {
  signingFile rec;
  VEXA_TRY(*found, f.read([&](const yaml::Node& n) { return decodeWith(signingTable(), "signingFile", n, &rec); },
                          bundlePath(member, number, "signing.yaml")));
  return rec;
}

}  // namespace

const Table<BundleContent>& bundleContentTable() {
  static const Table<BundleContent> t = {
      intField("format", &BundleContent::format),
      recordField("program", &BundleContent::program, &bundleProgramTable, "ProgramRef"),
      textField("member", &BundleContent::member),
      recordField("system", &BundleContent::system, &bundleSystemTable, "MemberSystem"),
      intField("number", &BundleContent::number),
      intField("replaces", &BundleContent::replaces),
      intField("cycle", &BundleContent::cycle),
      intField("setupVersion", &BundleContent::setupVersion),
      textField("corpus", &BundleContent::corpus),
      optionalField("corporateSet", &BundleContent::corporateSet, &bundleSetTable, "CorporateSet"),
      recordField("builtFrom", &BundleContent::builtFrom, &builtFromTable, "BuiltFrom"),
      listField("controls", &BundleContent::controls, &bundleRowTable, "BundleRow"),
      listField("exceptions", &BundleContent::exceptions, &exceptionTable, "exceptionFile"),
      textsField("notAnswered", &BundleContent::notAnswered),
      textsField("programNotAnswered", &BundleContent::programNotAnswered),
      listField("leftOut", &BundleContent::leftOut, &leftOutTable, "LeftOut"),
      textsField("noEvidenceSource", &BundleContent::noEvidenceSource),
      textsField("preparedBy", &BundleContent::preparedBy),
      boolField("rehearsal", &BundleContent::rehearsal)};
  return t;
}

const Table<signingFile>& signingTable() {
  static const Table<signingFile> t = {
      textField("member", &signingFile::member),
      intField("number", &signingFile::number),
      optionalField("withdrawn", &signingFile::withdrawn, &withdrawalTable, "Withdrawal", InJSON::omitEmpty),
      optionalField("pending", &signingFile::pending, &pendingTable, "Pending", InJSON::omitEmpty),
      intField("cycle", &signingFile::cycle),
      recordField("system", &signingFile::system, &bundleSystemTable, "MemberSystem"),
      textField("fingerprint", &signingFile::fingerprint),
      intField("controls", &signingFile::controls),
      recordField("bundle", &signingFile::bundle, &signedTable, "Signed"),
      recordField("implementation", &signingFile::implementation, &signedTable, "Signed"),
      nodesField("evidence", &signingFile::evidence),
      listField("excepted", &signingFile::excepted, &exceptionTable, "exceptionFile", InYAML::omitEmpty,
                InJSON::omitEmpty),
      optionalField("chain", &signingFile::chain, &chainEntryTable, "ChainEntry", InJSON::omitEmpty),
      listField("outputs", &signingFile::outputs, &outputRecordTable, "OutputRecord")};
  return t;
}

Result<void> written::addOnce(std::string bytes, std::vector<std::string> parts) {
  if (bytes.size() > kMostOnce) {
    return Refuse(409, "too-large",
                  Sprintf("%s would be %d bytes, more than %d", joinedPath(parts), static_cast<int64_t>(bytes.size()),
                          static_cast<int64_t>(kMostOnce)));
  }
  files.push_back({std::move(bytes), std::move(parts)});
  return Ok();
}

Result<void> writeAll(const folder& f, const written& once, const staged& s) {
  // Written once is the callers' rule: a file an earlier failed change left is overwritten.
  for (const stagedFile& file : once.files) VEXA_CHECK(f.writeText(file.data, file.parts));
  return flushThen(f, s);
}

Result<void> addSigning(staged& s, const signingFile& rec) {
  yaml::Node n = encodeWith(signingTable(), rec);
  VEXA_TRY(std::string text, yamlOf(n));
  if (text.size() > kSigningLimit) {
    return Refuse(409, "too-large",
                  Sprintf("bundle %d's signing record would be %d bytes, leaving too little room below %d to withdraw it",
                          rec.number, static_cast<int64_t>(text.size()), static_cast<int64_t>(kRecordLimit)),
                  "withdraw the bundle and sign the cycle's work again");
  }
  return s.add(n, bundlePath(rec.member, rec.number, "signing.yaml"));
}

Result<std::pair<std::string, bool>> readRaw(const folder& f, const std::vector<std::string>& parts) {
  VEXA_TRY(std::string full, f.path(parts));
  std::vector<std::string> dirs(parts.begin(), parts.end() - 1);
  auto dir = fsutil::OpenBeneath(f.root(), dirs, false);
  if (!dir.ok()) {
    if (IsNotExist(dir.error())) return std::make_pair(std::string(), false);
    return dir.error();
  }
  auto text = fsutil::ReadFileAt(dir->get(), parts.back(), kMostOnce, full);
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::make_pair(std::string(), false);
    return text.error();
  }
  if (text->size() > kMostOnce) {
    return damaged(full, Sprintf("it is larger than %d bytes", static_cast<int64_t>(kMostOnce)));
  }
  return std::make_pair(std::move(*text), true);
}

Result<canonicalForm> canonical(const BundleContent& c) {
  json::Writer w = newWriter();
  writeWith(bundleContentTable(), w, c);
  VEXA_TRY(std::string text, w.Finish());
  VEXA_TRY(std::string bytes, govdoc::Canonical(text));
  std::string fingerprint = "sha256:" + Sha256Hex(bytes);
  return canonicalForm{std::move(bytes), std::move(fingerprint)};
}

Result<bool> issued(const folder& f, cycleCache& cache, const signingFile& rec) {
  auto it = cache.find(rec.cycle);
  if (it == cache.end()) {
    std::optional<cycleFile> c;
    if (rec.cycle >= 1) {
      cycleFile read;
      VEXA_TRY(bool found, f.read([&](const yaml::Node& n) { return decodeWith(cycleTable(), "cycleFile", n, &read); },
                                  {"cycles", std::to_string(rec.cycle), "cycle.yaml"}));
      if (found) c = std::move(read);
    }
    it = cache.emplace(rec.cycle, std::move(c)).first;
  }
  if (!it->second) return false;
  const Phase* sign = it->second->phaseNamed("sign");
  if (sign == nullptr || sign->state != "locked") return false;
  for (const Output& o : sign->outputs) {
    if (o.record == "bundles" && o.key == rec.member) return o.version == rec.number;
  }
  return false;
}

Result<std::pair<BundleContent, signingFile>> bundle(const folder& f, const std::string& member, int64_t number) {
  bool found = false;
  VEXA_TRY(signingFile rec, readSigningAt(f, member, number, &found));
  bool counts = false;
  if (found && rec.member == member && rec.number == number) {
    cycleCache cache;
    VEXA_TRY(counts, issued(f, cache, rec));
  }
  if (!counts) {
    return Refuse(404, "no-bundle", Sprintf("member '%s' has no bundle %d from this program", member, number));
  }
  const std::vector<std::string> parts = bundlePath(member, number, "bundle.json");
  VEXA_TRY(auto raw, readRaw(f, parts));
  // The digest is taken over the bytes as stored: any re-encoding, even of spacing, breaks it.
  if (!raw.second || "sha256:" + Sha256Hex(raw.first) != rec.fingerprint) {
    return damaged(joinedPath(parts), "it is missing or does not match its fingerprint");
  }
  BundleContent content;
  nlohmann::json j = nlohmann::json::parse(raw.first, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return damaged(joinedPath(parts), "it is not a JSON object");
  auto decoded = decodeWith(bundleContentTable(), "BundleContent", nodeOfJSON(j), &content, false);
  if (!decoded.ok()) return damaged(joinedPath(parts), decoded.error().message());
  return std::make_pair(std::move(content), std::move(rec));
}

Result<std::vector<signingFile>> issuedSignings(const folder& f, const std::string& member) {
  VEXA_TRY(std::string dir, f.path({"bundles"}));
  if (!IsLowerID(member)) return damaged(dir, Sprintf("member %q is not a member id", member));
  dir += "/" + member;
  VEXA_TRY(std::vector<int64_t> numbers, numbered(f, {"bundles", member}, ""));
  if (numbers.size() > static_cast<size_t>(kMaxBundles)) {
    return damaged(dir, Sprintf("it holds more than %d bundles", static_cast<int64_t>(kMaxBundles)));
  }
  std::vector<signingFile> out;
  cycleCache cache;
  for (int64_t n : numbers) {
    bool found = false;
    VEXA_TRY(signingFile rec, readSigningAt(f, member, n, &found));
    if (!found) continue;
    if (rec.member != member || rec.number != n) {
      return damaged(dir, Sprintf("bundle %d has no signing record of its own", n));
    }
    VEXA_TRY(bool counts, issued(f, cache, rec));
    if (counts) out.push_back(std::move(rec));
  }
  return out;
}

Result<named> namedBundle(const API::Impl& api, const std::string& program, const std::string& member,
                          const std::string& number) {
  VEXA_TRY(loaded l, loadedProgram(api, program));
  std::optional<int64_t> n = parseVersion(number);
  if (!IsLowerID(member) || !n) return Refuse(404, "no-bundle", Sprintf("no bundle '%s/%s'", member, number));
  VEXA_TRY(auto got, bundle(l.f, member, *n));
  return named{std::move(l), std::move(got.first), std::move(got.second)};
}

Result<std::vector<signing>> signings(const folder& f, const std::string& member) {
  VEXA_TRY(std::vector<signingFile> records, issuedSignings(f, member));
  std::vector<signing> out;
  for (const signingFile& r : records) {
    signing s;
    s.member = r.member;
    s.number = r.number;
    s.withdrawn = r.withdrawn.has_value();
    s.cycle = r.cycle;
    s.system = r.system.id;
    s.fingerprint = r.fingerprint;
    s.controls = r.controls;
    s.bundle = r.bundle.signedBy;
    s.implementation = r.implementation.signedBy;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vexa::companion::programs
