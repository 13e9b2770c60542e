// Vendor attestations: a vendor's document that vouches for controls of member systems until
// an expiry day. Receiving one, listing them as of a day with the evidence each control has,
// and downloading the stored document.
#include <algorithm>
#include <map>

#include "internal/base/json_writer.h"
#include "internal/base/timefmt.h"
#include "internal/companion/programs/evidence.h"
#include "internal/jsonhttp/jsonhttp.h"
#include "internal/yaml/decode.h"

namespace vexa::companion::programs {

// Named rather than anonymous: the library is built as one unit with its neighbours.
namespace attestation_area {

constexpr size_t kMaxControls = 32;

struct attestationFile {
  std::string id, vendor, covers;
  std::vector<ControlRef> controls;
  std::string received, expires;
  Document document;
  Stamp receivedBy;
};

Result<void> Decode(const yaml::Node& root, attestationFile* a) {
  yaml::RecordReader r(root, "attestationFile", true);
  r.String("id", &a->id);
  r.String("vendor", &a->vendor);
  r.String("covers", &a->covers);
  r.List("controls", "[]ControlRef", &a->controls, [](const yaml::Node& n, ControlRef* c) -> Result<void> {
    VEXA_TRY(*c, decodeControl(n));
    return Ok();
  });
  r.String("received", &a->received);
  r.String("expires", &a->expires);
  readNested(r, "document", [&](const yaml::Node& n) -> Result<void> {
    VEXA_TRY(a->document, decodeDocumentRecord(n));
    return Ok();
  });
  if (yaml::Node s = r.Field("receivedBy"); s && !s.IsNull()) {
    yaml::RecordReader sr(s, "Stamp", true);
    sr.String("by", &a->receivedBy.by);
    if (yaml::Node at = sr.Field("at"); at && !at.IsNull()) {
      VEXA_TRY(std::string text, yaml::ReadString(at));
      VEXA_TRY(a->receivedBy.at, ParseRFC3339(text));
    }
    VEXA_CHECK(sr.Finish());
  }
  return r.Finish();
}

yaml::Node Encode(const attestationFile& a) {
  yaml::Node m = yaml::Map();
  m.Set("id", a.id);
  m.Set("vendor", a.vendor);
  m.Set("covers", a.covers);
  yaml::Node cs = m.Set("controls", yaml::Node::Sequence());
  for (const ControlRef& c : a.controls) cs.Append(encodeControl(c));
  m.Set("received", a.received);
  m.Set("expires", a.expires);
  m.Set("document", encodeDocument(a.document));
  encodeStamp(m.Set("receivedBy", yaml::Map()), a.receivedBy);
  return m;
}

Result<void> Check(const attestationFile& a, const std::string& id) {
  if (a.id != id) return Error(Sprintf("it says id %q", a.id));
  if (a.vendor.empty() || a.controls.empty() || a.receivedBy.by.empty() || !(a.received < a.expires)) {
    return Error("it has no vendor, controls or receiver, or it expires before it was received");
  }
  for (const ControlRef& c : a.controls) {
    if (!check(c, "controls", true).ok()) return Error("it names a control that is not one the companion writes");
  }
  for (const std::string& day : {a.received, a.expires}) VEXA_CHECK(date("date", day));
  return checkDocument(a.document, id);
}

// "expired" from the expiry day on, "expiring" in the 30 days before it, else "in-date".
std::string Status(const attestationFile& a, const std::string& asOf) {
  if (asOf >= a.expires) return "expired";
  std::optional<std::chrono::sys_days> expires = ParseDate(a.expires);
  if (expires && asOf >= dayOf(*expires - std::chrono::days(30))) return "expiring";
  return "in-date";
}

void WriteAttestation(json::Writer& w, const attestationFile& a, const std::string& asOf) {
  w.BeginObject().Key("id").String(a.id).Key("vendor").String(a.vendor).Key("covers").String(a.covers);
  w.Key("controls").BeginArray();
  for (const ControlRef& c : a.controls) writeControl(w, c);
  w.EndArray();
  w.Key("received").String(a.received).Key("expires").String(a.expires).Key("status").String(Status(a, asOf));
  w.Key("document");
  writeDocumentJSON(w, a.document);
  w.Key("receivedBy");
  writeStamp(w, a.receivedBy);
  w.EndObject();
}

const RecordDecoder<attestationFile> kDecode = Decode;
const RecordCheck<attestationFile> kCheck = Check;

Result<Answer> List(const API::Impl& api, httpx::Request& r, const std::string& program) {
  std::string asOf = r.QueryValue("asOf");
  if (asOf.empty()) {
    asOf = dayOf(api.now());
  } else {
    VEXA_CHECK(date("asOf", asOf));
  }
  VEXA_TRY(loaded l, loadProgram(api, program));
  VEXA_TRY(auto read, readRecords<attestationFile>(l.f, kAttestations, boundOf(api, kAttestations), kDecode, kCheck));
  std::vector<attestationFile>& records = read.first;
  std::stable_sort(records.begin(), records.end(),
                   [](const attestationFile& a, const attestationFile& b) { return a.expires < b.expires; });

  struct evidenceOf {
    ControlRef control;
    std::string evidence, attestation, expires;
  };
  std::map<std::pair<std::string, std::string>, evidenceOf> controls;
  json::Writer w = newWriter();
  w.BeginObject().Key("program").String(l.p.id).Key("asOf").String(asOf).Key("attestations").BeginArray();
  for (const attestationFile& a : records) {
    if (a.received > asOf) continue;  // not yet received on that day
    WriteAttestation(w, a, asOf);
    const std::string word = Status(a, asOf) == "expired" ? "none" : "attestation";
    for (const ControlRef& c : a.controls) {
      auto [it, fresh] = controls.try_emplace({c.system, c.control});
      // An expired attestation never hides one in date that expires earlier.
      if (!fresh && it->second.evidence != "none" && word == "none") continue;
      it->second = {c, word, a.id, a.expires};
    }
  }
  w.EndArray().Key("controls").BeginArray();
  for (const auto& [_, e] : controls) {
    w.BeginObject().Key("system").String(e.control.system);
    if (!e.control.control.empty()) w.Key("control").String(e.control.control);
    if (!e.control.title.empty()) w.Key("title").String(e.control.title);
    w.Key("evidence").String(e.evidence).Key("attestation").String(e.attestation).Key("expires").String(e.expires);
    w.EndObject();
  }
  w.EndArray().Key("damaged");
  writeDamaged(w, read.second);
  w.Key("viewer");
  writePerson(w, api.viewer());
  w.EndObject();
  return answer(w, 200);
}

Result<Answer> Receive(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r, const std::string& program) {
  attestationFile a;
  DocumentBody body;
  jsonhttp::Members doc;
  doc.String("name", &body.name).String("content", &body.content);
  jsonhttp::Members m;
  m.String("vendor", &a.vendor)
      .String("covers", &a.covers)
      .Objects("controls", &a.controls, [](jsonhttp::Members& e, ControlRef& c) { controlMembers(e, &c); })
      .String("expires", &a.expires)
      .Object("document", &doc);
  VEXA_CHECK(jsonDecode(w, r, maxDocumentBody, m));
  if (a.vendor.empty()) return Refuse(400, "invalid", "vendor needs the vendor's name");
  VEXA_CHECK(validText("vendor", a.vendor, 200, false));
  VEXA_CHECK(validText("covers", a.covers, 2000, true));
  if (a.controls.empty() || a.controls.size() > kMaxControls) {
    return Refuse(400, "invalid", Sprintf("controls names from 1 to %d controls", static_cast<int64_t>(kMaxControls)));
  }
  for (size_t i = 0; i < a.controls.size(); ++i) {
    const ControlRef& c = a.controls[i];
    VEXA_CHECK(check(c, "controls", true));
    for (size_t j = 0; j < i; ++j) {
      if (a.controls[j].system == c.system && a.controls[j].control == c.control) {
        return Refuse(400, "invalid", Sprintf("controls names %s twice", c.control));
      }
    }
  }
  VEXA_CHECK(date("expires", a.expires));
  // The document is checked now; its file is named once the record's id is drawn under the
  // lock, where no other record can take the same name.
  VEXA_TRY(auto decoded, decodeDocument(body, ""));
  a.document = std::move(decoded.first);
  const std::string bytes = std::move(decoded.second);

  VEXA_CHECK(onProgram(api, program, false, [&](const Stamp& st, const loaded& l) -> Result<void> {
    VEXA_CHECK(actingInAnyRole(st, "receive an attestation", l));
    const std::string today = dayOf(st.at);
    if (!(a.expires > today)) {
      return Refuse(400, "invalid", Sprintf("expires %s is not after today, the day it is received", a.expires));
    }
    for (const ControlRef& c : a.controls) VEXA_CHECK(memberSystem(c.system, l));
    VEXA_TRY(a.id, addRecordID(api, l, kAttestations, "attestations"));
    a.document.file = a.id + a.document.file;
    a.received = today;
    a.receivedBy = st;
    return writeRecordWithDocument(l.f, Encode(a), kAttestations, a.id, &a.document, bytes);
  }));
  json::Writer out = newWriter();
  WriteAttestation(out, a, a.received);
  return answer(out, 201);
}

Result<Answer> DocumentOf(const API::Impl& api, const std::string& program, const std::string& id) {
  VEXA_TRY(loaded l, loadProgram(api, program));
  if (!IsRecordID(kAttestations, id)) return Refuse(404, "no-attestation", Sprintf("no attestation '%s'", id));
  VEXA_TRY(attestationFile a, readRecord<attestationFile>(l.f, kAttestations, id, "no-attestation", kDecode, kCheck));
  VEXA_TRY(std::string bytes, readDocument(l.f, kAttestations.folder, a.document));
  return download(a.document, std::move(bytes));
}

}  // namespace attestation_area

Result<std::vector<packEntry>> packAttestations(const folder& f, int bound, const packCut& c) {
  namespace area = attestation_area;
  VEXA_TRY(auto read, readRecords<area::attestationFile>(f, kAttestations, bound, area::kDecode, area::kCheck));
  VEXA_CHECK(noneDamaged("attestations", read.second));
  std::vector<packEntry> out;
  for (area::attestationFile& a : read.first) {
    if (!c.system.empty()) {
      std::erase_if(a.controls, [&](const ControlRef& x) { return x.system != c.system; });
    }
    if (a.controls.empty() || a.receivedBy.at > c.cutoff || a.received > c.to || !(a.expires > c.from)) continue;
    out.push_back({a.id, area::Status(a, c.to), area::Encode(a), a.document});
  }
  return out;
}

Result<Answer> serveAttestations(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                                 const std::vector<std::string>& rest) {
  const std::string& program = rest[0];
  if (rest.size() == 1 && r.method == "GET") return attestation_area::List(api, r, program);
  if (rest.size() == 1 && r.method == "POST") return attestation_area::Receive(api, w, r, program);
  if (rest.size() == 3 && rest[2] == "document" && r.method == "GET") return attestation_area::DocumentOf(api, program, rest[1]);
  return notFound();
}

}  // namespace vexa::companion::programs
