// Evidence destinations of the Review phase: for each control of a member's bundle draft, where
// its evidence will come from, with a working status and a note. Drafted when Review opens,
// paged, read and replaced whole while it is open, and checked before each lock signature:
// every control has a destination, and every open item is closed or excepted.
#include <algorithm>
#include <set>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

const std::vector<std::string> kDestinationKinds = {"specify", "test", "gateway", "legal", "third-party"};
const std::vector<std::string> kDestinationStates = {"waiting", "in-progress", "done", "changes-asked"};

namespace {

constexpr size_t kMostNote = 4000;
const std::string kDestinationDone = "done";

// The evidence source each destination kind yields; a gateway yields none.
std::string evidencePath(const std::string& kind) {
  if (kind == "specify") return "runtime-records";
  if (kind == "test") return "test-results";
  if (kind == "legal") return "documents";
  if (kind == "third-party") return "attestations";
  return "";
}

const Table<Placed>& placedTable() {
  static const Table<Placed> t = {textField("control", &Placed::control),
                                  listField("destinations", &Placed::destinations, &destinationTable, "Destination")};
  return t;
}

std::vector<std::string> destinationsPath(const std::string& member, int64_t version) {
  return {"destinations", member, std::to_string(version) + ".yaml"};
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

void writeDestinationsView(json::Writer& w, const Destinations& d) {
  w.BeginObject();
  w.Key("member").String(d.member).Key("version").Int(d.version).Key("cycle").Int(d.cycle);
  w.Key("draft").Int(d.draft).Key("frozen").Bool(d.frozen).Key("controls").BeginArray();
  for (const PlacedView& c : d.controls) {
    w.BeginObject();
    writeMembers(placedTable(), w, c.placed);
    w.Key("evidence").BeginArray();
    for (const EvidencePath& e : c.evidence) {
      w.BeginObject().Key("destination").String(e.destination).Key("source").String(e.source).EndObject();
    }
    w.EndArray().Key("noEvidenceSource").Bool(c.noEvidenceSource).Key("ready").Bool(c.ready).EndObject();
  }
  w.EndArray().Key("noEvidenceSource").BeginArray();
  for (const std::string& s : d.noEvidenceSource) w.String(s);
  w.EndArray().Key("open").BeginArray();
  for (const OpenItem& o : d.open) {
    w.BeginObject().Key("control").String(o.control).Key("destination").String(o.destination);
    w.Key("status").String(o.status).Key("note").String(o.note).EndObject();
  }
  w.EndArray().EndObject();
}

// The record at the output's version and the draft it was drafted against.
Result<Destinations> viewAt(const folder& f, const Output& o) {
  VEXA_TRY(destinationsFile rec, readDestinations(f, o.key, o.version));
  VEXA_TRY(draftFile d, readDraftAt(f, o.key, rec.draft));
  return destinationsOf(rec, o.frozen, d);
}

Result<Answer> listDestinations(const httpx::Request& r, const API::Impl& api, const std::string& program,
                                const std::string& number) {
  VEXA_TRY(memberPageOf page, memberPage(r, api, program, number, "review"));
  json::Writer w = newWriter();
  w.BeginObject().Key("destinations").BeginArray();
  for (const Output& o : page.outputs) {
    VEXA_TRY(Destinations d, viewAt(page.program.f, o));
    writeDestinationsView(w, d);
  }
  w.EndArray().Key("next").String(page.next).EndObject();
  return answer(w, 200);
}

Result<Answer> getDestinations(const API::Impl& api, const std::string& program, const std::string& number,
                               const std::string& member) {
  destinationsFile rec;
  phaseRead read;
  VEXA_TRY(Output o, readMember(
                         api, program, number, "review", member,
                         [&](const yaml::Node& n) {
                           return decodeWith(destinationsTable(), "destinationsFile", n, &rec);
                         },
                         &read));
  VEXA_TRY(draftFile d, readDraftAt(read.program.f, o.key, rec.draft));
  json::Writer w = newWriter();
  writeDestinationsView(w, destinationsOf(rec, o.frozen, d));
  return answer(w, 200);
}

Result<Answer> putDestinations(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                               const std::string& program, const std::string& number, const std::string& member) {
  std::vector<Placed> controls;
  bool present = false;
  jsonhttp::Members body;
  body.Objects(
      "controls", &controls,
      [](jsonhttp::Members& m, Placed& p) {
        m.String("control", &p.control)
            .Objects("destinations", &p.destinations, [](jsonhttp::Members& d, Destination& x) {
              d.String("kind", &x.kind).String("status", &x.status).String("note", &x.note);
            });
      },
      &present);
  VEXA_CHECK(decode(w, r, body));
  const std::optional<std::vector<Placed>> given = present ? std::optional(std::move(controls)) : std::nullopt;
  destinationsFile rec;
  draftFile current;
  VEXA_CHECK(edit(api, program, number, "review", member,
                  [&](const loaded& l, cycleFile& c, const Output& o, staged& s) -> Result<void> {
                    VEXA_TRY(current, memberDraft(l.f, c, o.key));
                    VEXA_CHECK(validPlaced(given, current));
                    VEXA_TRY(rec, readDestinations(l.f, o.key, o.version));
                    rec.controls = *given;
                    return s.add(encodeWith(destinationsTable(), rec), destinationsPath(o.key, o.version));
                  }));
  json::Writer out = newWriter();
  writeDestinationsView(out, destinationsOf(rec, false, current));
  return answer(out, 200);
}

}  // namespace

const Table<Destination>& destinationTable() {
  static const Table<Destination> t = {textField("kind", &Destination::kind),
                                       textField("status", &Destination::status),
                                       textField("note", &Destination::note)};
  return t;
}

const Table<destinationsFile>& destinationsTable() {
  static const Table<destinationsFile> t = {
      textField("member", &destinationsFile::member), intField("version", &destinationsFile::version),
      intField("cycle", &destinationsFile::cycle), intField("draft", &destinationsFile::draft),
      listField("controls", &destinationsFile::controls, &placedTable, "Placed")};
  return t;
}

Result<destinationsFile> readDestinations(const folder& f, const std::string& member, int64_t version) {
  destinationsFile rec;
  VEXA_CHECK(readRecord(
      f, [&](const yaml::Node& n) { return decodeWith(destinationsTable(), "destinationsFile", n, &rec); },
      "destinations", member, version));
  return rec;
}

Result<void> draftDestinations(const folder& f, const cycleFile& c, const std::string& member, int64_t from,
                               int64_t to) {
  destinationsFile rec;
  if (from > 0) {
    VEXA_TRY(rec, readDestinations(f, member, from));
  }
  rec.member = member;
  rec.version = to;
  rec.cycle = c.number;
  VEXA_TRY(draftFile d, memberDraft(f, c, member));
  rec.draft = d.version;
  std::erase_if(rec.controls, [&](const Placed& p) {
    return std::none_of(d.rows.begin(), d.rows.end(), [&](const Row& row) { return row.control == p.control; });
  });
  return writeBounded(f, encodeWith(destinationsTable(), rec), destinationsPath(member, to));
}

Result<void> validPlaced(const std::optional<std::vector<Placed>>& controls, const draftFile& draft) {
  if (!controls) return invalid("controls is required: the destinations are replaced whole");
  std::set<std::string> named;
  for (size_t i = 0; i < controls->size(); ++i) {
    const Placed& p = (*controls)[i];
    const std::string label = Sprintf("controls[%d]", static_cast<int64_t>(i));
    bool inDraft =
        std::any_of(draft.rows.begin(), draft.rows.end(), [&](const Row& r) { return r.control == p.control; });
    if (!inDraft || !named.insert(p.control).second) {
      return invalid(Sprintf("%s names %q, which is not a control of the draft or is named twice", label, p.control));
    }
    std::set<std::string> kinds;
    for (size_t k = 0; k < p.destinations.size(); ++k) {
      const Destination& d = p.destinations[k];
      const std::string at = Sprintf("%s.destinations[%d]", label, static_cast<int64_t>(k));
      if (std::find(kDestinationKinds.begin(), kDestinationKinds.end(), d.kind) == kDestinationKinds.end()) {
        return invalid(Sprintf("%s is one of %s", at + ".kind", joined(kDestinationKinds)));
      }
      if (!kinds.insert(d.kind).second) return invalid(Sprintf("%s names destination %s a second time", at, d.kind));
      if (std::find(kDestinationStates.begin(), kDestinationStates.end(), d.status) == kDestinationStates.end()) {
        return invalid(Sprintf("%s is one of %s", at + ".status", joined(kDestinationStates)));
      }
      VEXA_CHECK(validText(at + ".note", d.note, kMostNote, true));
    }
  }
  return Ok();
}

Destinations destinationsOf(const destinationsFile& rec, bool frozen, const draftFile& draft) {
  Destinations v;
  v.member = rec.member;
  v.version = rec.version;
  v.cycle = rec.cycle;
  v.draft = rec.draft;
  v.frozen = frozen;
  for (const Row& row : draft.rows) {
    PlacedView c;
    c.placed.control = row.control;
    for (const Placed& p : rec.controls) {
      if (p.control == row.control) {
        c.placed.destinations = p.destinations;
        break;
      }
    }
    c.ready = !c.placed.destinations.empty();
    for (const Destination& d : c.placed.destinations) {
      std::string source = evidencePath(d.kind);
      if (source.empty()) c.noEvidenceSource = true;
      c.evidence.push_back({d.kind, source});
      if (d.status != kDestinationDone) {
        c.ready = false;
        v.open.push_back({row.control, d.kind, d.status, d.note});
      }
    }
    if (c.noEvidenceSource) v.noEvidenceSource.push_back(row.control);
    v.controls.push_back(std::move(c));
  }
  return v;
}

Result<void> readyReview(const folder& f, const cycleFile& c, const Phase& review, Time now) {
  VEXA_TRY(std::vector<exceptionFile> all, exceptions(f, c.number));
  for (const Output& o : review.outputs) {
    if (o.record != "destinations") continue;
    VEXA_TRY(destinationsFile rec, readDestinations(f, o.key, o.version));
    VEXA_TRY(draftFile d, readDraftAt(f, o.key, rec.draft));
    Destinations v = destinationsOf(rec, o.frozen, d);
    std::vector<std::string> open;
    for (const PlacedView& pv : v.controls) {
      const std::string& control = pv.placed.control;
      if (pv.placed.destinations.empty()) {
        return Refuse(409, "not-ready", Sprintf("control %s of member '%s' has no destination", control, o.key),
                      "give each control at least one destination");
      }
      if (pv.ready) continue;
      bool covered = std::any_of(all.begin(), all.end(), [&](const exceptionFile& e) {
        return e.member == o.key && e.control == control && e.inForce(now) &&
               e.lapse(pv.placed.destinations, d).empty();
      });
      if (!covered) open.push_back(control);
    }
    if (!open.empty()) {
      return Refuse(409, "not-ready", Sprintf("member '%s' has open items on %s", o.key, joined(open)),
                    "close each open item, or have an exception accepted for it");
    }
  }
  return Ok();
}

Result<Answer> serveDestinations(httpx::ResponseWriter& w, httpx::Request& r, const API::Impl& api,
                                 const std::vector<std::string>& rest) {
  const std::string& m = r.method;
  if (rest.size() == 3) {
    if (m == "GET") return listDestinations(r, api, rest[0], rest[1]);
  } else if (rest.size() == 4) {
    if (m == "GET") return getDestinations(api, rest[0], rest[1], rest[3]);
    if (m == "PUT") return putDestinations(api, w, r, rest[0], rest[1], rest[3]);
  }
  return notFound();
}

}  // namespace vexa::companion::programs
