// An idea's experience record, discovery/<topic>/experience.yaml: the screens the idea
// touches, the standard's rules placed on them and the idea's questions. Strict about the
// file's shape, forgiving about its entries, and laid against the merged standard as a view.
#include <filesystem>
#include <string>
#include <vector>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/experience/experience.h"
#include "internal/experience/kit.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/parse.h"

namespace vexa::experience {

namespace {

constexpr std::array<std::string_view, 2> kIdeaScreenFields{"name", "change"};
constexpr std::array<std::string_view, 4> kPlacementFields{"rule", "applies", "screens", "why"};
constexpr std::array<std::string_view, 9> kQuestionFields{"id",     "question", "rule",     "recommended", "answer",
                                                          "by",     "date",     "proposed", "history"};
constexpr std::array<std::string_view, 4> kEarlierFields{"answer", "by", "date", "proposed"};

bool allDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return !s.empty();
}

bool validQuestionID(std::string_view id) {
  if (id.size() < 4 || id.size() > 9 || id.substr(0, 3) != "XQ-") return false;
  std::string_view n = id.substr(3);
  return allDigits(n) && n[0] != '0';
}

bool calendarDay(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  if (!allDigits(d.substr(0, 4)) || !allDigits(d.substr(5, 2)) || !allDigits(d.substr(8, 2))) return false;
  const int year = std::stoi(std::string(d.substr(0, 4)));
  const int month = std::stoi(std::string(d.substr(5, 2)));
  const int day = std::stoi(std::string(d.substr(8, 2)));
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

std::string entryKey(const yaml::Node& key) {
  auto k = key.Resolve();
  return k ? k.value() : std::string();
}

// The first node, depth first, that carries an anchor.
yaml::Node firstAnchored(const yaml::Node& n) {
  if (!n) return {};
  if (!n.anchor().empty()) return n;
  for (const auto& child : n.content()) {
    if (auto found = firstAnchored(child)) return found;
  }
  return {};
}

// An optional boolean: none when the key is absent or null.
void optionalBool(yaml::RecordReader& rr, std::string_view key, std::optional<bool>* out) {
  yaml::Node v = rr.Field(key);
  if (!v || v.Resolve().IsNull()) return;
  auto b = yaml::ReadBool(v);
  if (b.ok()) {
    *out = *b;
  } else {
    rr.AddErrors(b.error());
  }
}

void parseScreens(IdeaRecord& rec, const std::vector<yaml::Node>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    IdeaScreen s;
    const std::string at = Sprintf("screens[%d]", i);
    auto decoded = decodeEntry(e, kIdeaScreenFields, [&](yaml::RecordReader& rr) {
      rr.String("name", &s.name);
      rr.String("change", &s.change);
    });
    if (!decoded.ok()) {
      rec.src.problem(at, e.line(), Sprintf("the screen is skipped: %v", decoded.error().message()));
      continue;
    }
    if (auto ok = oneLine("the screen's name", s.name, 80); !ok.ok()) {
      rec.src.problem(at, e.line(), Sprintf("the screen is skipped: %v", ok.error().message()));
      continue;
    }
    if (s.change != "new" && s.change != "changed") {
      rec.src.problem(at, e.line(), Sprintf("screen %q is skipped: its change %q is not new or changed", s.name, s.change));
      continue;
    }
    bool taken = false;
    for (const auto& kept : rec.screens) taken = taken || text::ToLower(kept.name) == text::ToLower(s.name);
    if (taken) {
      rec.src.problem(at, e.line(), Sprintf("screen %q is skipped: an earlier screen has its name", s.name));
      continue;
    }
    rec.screens.push_back(std::move(s));
  }
}

Result<void> validatePlacement(const Placement& p, const std::vector<std::string>& names) {
  if (!ValidID(p.rule)) return Errorf("the rule %q is not a rule's id", p.rule);
  if (!p.applies) return Errorf("rule %s: applies is required, true or false", p.rule);
  if (!p.why.empty()) {
    if (auto ok = oneLine("why", p.why, 400); !ok.ok()) return Errorf("rule %s: %w", p.rule, ok.error());
  }
  if (!*p.applies) {
    if (p.why.empty()) return Errorf("rule %s does not apply, so why is required", p.rule);
    if (!p.screens.empty()) return Errorf("rule %s does not apply, so it names no screens", p.rule);
  }
  for (const auto& s : p.screens) {
    bool known = false;
    for (const auto& n : names) known = known || n == text::ToLower(s);
    if (!known) return Errorf("rule %s: %s is not one of the idea's screens", p.rule, s);
  }
  return Ok();
}

void parsePlacements(IdeaRecord& rec, const std::vector<yaml::Node>& entries) {
  std::vector<std::string> names;
  for (const auto& s : rec.screens) names.push_back(text::ToLower(s.name));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    Placement p;
    auto decoded = decodeEntry(e, kPlacementFields, [&](yaml::RecordReader& rr) {
      rr.String("rule", &p.rule);
      optionalBool(rr, "applies", &p.applies);
      rr.StringList("screens", &p.screens);
      rr.String("why", &p.why);
    });
    if (decoded.ok()) decoded = validatePlacement(p, names);
    if (!decoded.ok()) {
      rec.src.problem(Sprintf("rules[%d]", i), e.line(), Sprintf("the placement is skipped: %v", decoded.error().message()));
      continue;
    }
    p.at = {static_cast<int>(i), e.line()};
    rec.placements.push_back(std::move(p));
  }
}

Result<void> validateQuestion(const Question& q) {
  if (!validQuestionID(q.id)) return Errorf("the id %q is not XQ-<n>", q.id);
  if (auto ok = oneLine("the question", q.question, 400); !ok.ok()) return Errorf("%s: %w", q.id, ok.error());
  if (!q.rule.empty() && !ValidID(q.rule)) return Errorf("%s: the nearest rule %q is not a rule's id", q.id, q.rule);
  if (!q.recommended.empty()) {
    if (auto ok = oneLine("the recommendation", q.recommended, 400); !ok.ok()) return Errorf("%s: %w", q.id, ok.error());
  }
  return Ok();
}

Result<void> validateAnswer(const Question& q) {
  if (q.answer.empty() && q.by.empty() && q.date.empty() && q.proposed.empty()) return Ok();
  if (q.answer.empty() || q.by.empty() || q.date.empty()) return Error("a settled question has its answer, by and date");
  return settlement(q.answer, q.by, q.date, q.proposed);
}

void parseQuestions(IdeaRecord& rec, const std::vector<yaml::Node>& entries) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::string at = Sprintf("questions[%d]", i);
    Question q;
    auto decoded = decodeEntry(e, kQuestionFields, [&](yaml::RecordReader& rr) {
      rr.String("id", &q.id);
      rr.String("question", &q.question);
      rr.String("rule", &q.rule);
      rr.String("recommended", &q.recommended);
      rr.String("answer", &q.answer);
      rr.String("by", &q.by);
      rr.String("date", &q.date);
      rr.String("proposed", &q.proposed);
      q.history_node = rr.Field("history");
    });
    if (decoded.ok()) decoded = validateQuestion(q);
    if (!decoded.ok()) {
      rec.src.problem(at, e.line(), Sprintf("the question is skipped: %v", decoded.error().message()));
      continue;
    }
    bool taken = false;
    for (const auto& kept : rec.questions) taken = taken || kept.id == q.id;
    if (taken) {
      rec.src.problem(at, e.line(), Sprintf("question %s is skipped: an earlier question has its id", q.id));
      continue;
    }
    auto history = parseHistory(rec.src, at, q.history_node);
    if (!history.ok()) {
      rec.src.problem(at, e.line(), Sprintf("question %s is skipped: %v", q.id, history.error().message()));
      continue;
    }
    q.node = e.Resolve();
    q.history = std::move(*history);
    q.at = {static_cast<int>(i), e.line()};
    if (auto ok = validateAnswer(q); !ok.ok()) {
      rec.src.problem(at, e.line(), Sprintf("question %s is open: %v", q.id, ok.error().message()));
      q.answer.clear();
      q.by.clear();
      q.date.clear();
      q.proposed.clear();
    }
    rec.questions.push_back(std::move(q));
  }
}

Result<void> parse(IdeaRecord& rec, const yaml::Node& node) {
  yaml::Node root = node ? node.Resolve() : node;
  if (!root || (root.IsScalar() && root.IsNull())) return Ok();
  if (!root.IsMapping()) return Errorf("line %d: the record is a mapping of screens, rules and questions", root.line());
  yaml::Node screens, rules, questions;
  std::vector<std::string> seen;
  for (size_t i = 0; i < root.size(); ++i) {
    const yaml::Node key = root.KeyAt(i);
    const std::string k = entryKey(key);
    for (const auto& s : seen) {
      if (s == k) return Errorf("line %d: %s is given twice", key.line(), k);
    }
    seen.push_back(k);
    if (k == "screens") {
      screens = root.ValueAt(i);
    } else if (k == "rules") {
      rules = root.ValueAt(i);
    } else if (k == "questions") {
      questions = root.ValueAt(i);
    } else {
      rec.src.problem(k, key.line(), Sprintf("%s is not part of the record and is not read", k));
    }
  }
  VEXA_TRY(auto s, list(rec.src, screens, "screens", 50));
  parseScreens(rec, s);
  VEXA_TRY(auto r, list(rec.src, rules, "rules", 200));
  parsePlacements(rec, r);
  VEXA_TRY(auto q, list(rec.src, questions, "questions", 50));
  parseQuestions(rec, q);
  return Ok();
}

// The named screens as the record writes their names.
std::vector<std::string> canonical(const std::vector<std::string>& names, const std::vector<IdeaScreen>& screens) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    for (const auto& s : screens) {
      if (text::ToLower(s.name) == text::ToLower(n)) {
        out.push_back(s.name);
        break;
      }
    }
  }
  return out;
}

void writeSettled(json::Writer& w, const Settled& s) {
  w.BeginObject();
  w.Key("answer").String(s.answer);
  w.Key("by").String(s.by);
  w.Key("date").String(s.date);
  w.Key("proposed");
  if (s.proposed) {
    w.String(*s.proposed);
  } else {
    w.Null();
  }
  w.EndObject();
}

void optionalString(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.Key(key);
  if (v) {
    w.String(*v);
  } else {
    w.Null();
  }
}

std::optional<std::string> textOrNull(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

}  // namespace

bool ValidTopic(std::string_view topic) {
  if (topic.empty() || topic[0] == '-') return false;
  for (char c : topic) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Result<void> settlement(std::string_view answer, std::string_view by, std::string_view date, std::string_view proposed) {
  VEXA_CHECK(oneLine("the answer", answer, 400));
  VEXA_CHECK(oneLine("by", by, 200));
  if (!calendarDay(date)) return Errorf("the date %q is not a day, YYYY-MM-DD", date);
  if (!proposed.empty() && !ValidID(proposed)) return Errorf("proposed %q is not a rule's id", proposed);
  return Ok();
}

Result<std::vector<Settled>> parseHistory(Source& src, std::string_view place, const yaml::Node& node) {
  const std::string path = std::string(place) + ".history";
  VEXA_TRY(auto entries, list(src, node, path, 20));
  std::vector<Settled> out;
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const std::string at = Sprintf("%s.history[%d]", place, i);
    Settled s;
    std::string proposed;
    auto decoded = decodeEntry(e, kEarlierFields, [&](yaml::RecordReader& rr) {
      rr.String("answer", &s.answer);
      rr.String("by", &s.by);
      rr.String("date", &s.date);
      rr.String("proposed", &proposed);
    });
    if (!decoded.ok()) {
      src.problem(at, e.line(), Sprintf("the earlier answer is skipped: %v", decoded.error().message()));
      continue;
    }
    if (s.answer.empty() || s.by.empty() || s.date.empty()) {
      src.problem(at, e.line(), "the earlier answer is skipped: it has its answer, by and date");
      continue;
    }
    if (auto ok = settlement(s.answer, s.by, s.date, proposed); !ok.ok()) {
      src.problem(at, e.line(), Sprintf("the earlier answer is skipped: %v", ok.error().message()));
      continue;
    }
    s.proposed = textOrNull(proposed);
    out.push_back(std::move(s));
  }
  return out;
}

Result<IdeaRead> readIdea(const std::string& project, std::string_view topic) {
  IdeaRead out;
  out.record.src.origin = std::string(kIdea);
  const std::string rel = IdeaFile(topic);
  const std::string path = (std::filesystem::path(project) / rel).string();
  auto content = readBounded(project, path, kIdeaBound);
  if (!content.ok()) return SourceError(kIdea, content.error());
  if (!*content) return out;
  out.record.src.present = true;
  auto docs = yaml::ParseStream(**content);
  if (!docs.ok()) {
    // A first document that reads on its own means the failure is in a later one.
    if (yaml::Parse(**content).ok()) return SourceError(kIdea, Errorf("%s holds more than one YAML document", rel));
    return SourceError(kIdea, Errorf("%s: %w", rel, docs.error()));
  }
  if (docs->size() > 1) return SourceError(kIdea, Errorf("%s holds more than one YAML document", rel));
  yaml::Document doc = docs->empty() ? yaml::Document() : std::move(docs->front());
  if (auto anchored = firstAnchored(doc.root)) {
    return SourceError(kIdea, Errorf("%s: line %d: the record uses YAML anchors or aliases, which it does not read; write "
                                     "each value out",
                                     rel, anchored.line()));
  }
  if (auto ok = parse(out.record, doc.root); !ok.ok()) return SourceError(kIdea, Errorf("%s: %w", rel, ok.error()));
  out.document = std::move(doc);
  return out;
}

QuestionView viewOf(const Question& q) {
  QuestionView v;
  v.id = q.id;
  v.question = q.question;
  v.nearest_rule = textOrNull(q.rule);
  v.recommended = textOrNull(q.recommended);
  if (!q.answer.empty()) v.settled = Settled{q.answer, q.by, q.date, textOrNull(q.proposed)};
  v.history = q.history;
  return v;
}

Result<IdeaView> Idea(const std::string& project, std::string_view topic, const Standard& standard) {
  if (!ValidTopic(topic)) return Errorf("%q is not a topic's name", topic);
  VEXA_TRY(IdeaRead read, readIdea(project, topic));
  IdeaRecord& rec = read.record;
  IdeaView v;
  v.topic = std::string(topic);
  v.file = IdeaFile(topic);
  v.exists = rec.src.present;
  v.screens = rec.screens;
  std::set<std::string> placed;
  for (const auto& p : rec.placements) {
    const std::string at = Sprintf("rules[%d]", p.at.index);
    auto rule = standard.Find(p.rule);
    if (!rule) {
      rec.src.problem(at, p.at.line, Sprintf("the placement is skipped: %s is not in the standard", p.rule));
      continue;
    }
    if (placed.count(p.rule) != 0) {
      rec.src.problem(at, p.at.line, Sprintf("the placement is skipped: %s is placed earlier", p.rule));
      continue;
    }
    placed.insert(p.rule);
    if (*p.applies) {
      AppliedRule a;
      a.rule = *rule;
      a.all_screens = p.screens.empty();
      if (a.all_screens) {
        for (const auto& s : rec.screens) a.screens.push_back(s.name);
      } else {
        a.screens = canonical(p.screens, rec.screens);
      }
      a.why = p.why;
      v.applies.push_back(std::move(a));
    } else {
      v.does_not_apply.push_back({*rule, p.why});
    }
  }
  for (const auto& part : standard.parts) {
    for (const auto& r : part.rules) {
      if (placed.count(r.id) == 0) v.not_placed.push_back(r);
    }
  }
  for (const auto& q : rec.questions) {
    if (!q.rule.empty() && !standard.Find(q.rule)) {
      rec.src.problem(Sprintf("questions[%d]", q.at.index), q.at.line,
                      Sprintf("the nearest rule of %s: %s is not in the standard", q.id, q.rule));
    }
    v.questions.push_back(viewOf(q));
  }
  v.counts.rules = standard.checked.total;
  v.counts.applies = static_cast<int>(v.applies.size());
  v.counts.does_not_apply = static_cast<int>(v.does_not_apply.size());
  v.counts.not_placed = static_cast<int>(v.not_placed.size());
  v.counts.screens = static_cast<int>(v.screens.size());
  for (const auto& s : v.screens) (s.change == "new" ? v.counts.new_screens : v.counts.changed)++;
  v.counts.questions = static_cast<int>(v.questions.size());
  for (const auto& q : v.questions) v.counts.to_settle += q.settled ? 0 : 1;
  v.problems = rec.src.problems;
  if (rec.src.dropped > 0) {
    v.problems.push_back({std::string(kIdea), "problems", 0,
                          Sprintf("%d more %s not listed", rec.src.dropped,
                                  rec.src.dropped == 1 ? "problem is" : "problems are")});
  }
  return v;
}

void WriteQuestionView(json::Writer& w, const QuestionView& q) {
  w.BeginObject();
  w.Key("id").String(q.id);
  w.Key("question").String(q.question);
  optionalString(w, "nearestRule", q.nearest_rule);
  optionalString(w, "recommended", q.recommended);
  w.Key("settled");
  if (q.settled) {
    writeSettled(w, *q.settled);
  } else {
    w.Null();
  }
  w.Key("history").BeginArray();
  for (const auto& h : q.history) writeSettled(w, h);
  w.EndArray();
  w.EndObject();
}

void WriteIdeaView(json::Writer& w, const IdeaView& v) {
  w.BeginObject();
  w.Key("topic").String(v.topic);
  w.Key("file").String(v.file);
  w.Key("exists").Bool(v.exists);
  w.Key("counts").BeginObject();
  w.Key("rules").Int(v.counts.rules);
  w.Key("applies").Int(v.counts.applies);
  w.Key("doesNotApply").Int(v.counts.does_not_apply);
  w.Key("notPlaced").Int(v.counts.not_placed);
  w.Key("screens").Int(v.counts.screens);
  w.Key("new").Int(v.counts.new_screens);
  w.Key("changed").Int(v.counts.changed);
  w.Key("questions").Int(v.counts.questions);
  w.Key("toSettle").Int(v.counts.to_settle);
  w.EndObject();
  w.Key("screens").BeginArray();
  for (const auto& s : v.screens) w.BeginObject().Key("name").String(s.name).Key("change").String(s.change).EndObject();
  w.EndArray();
  w.Key("questions").BeginArray();
  for (const auto& q : v.questions) WriteQuestionView(w, q);
  w.EndArray();
  w.Key("applies").BeginArray();
  for (const auto& a : v.applies) {
    w.BeginObject();
    w.Key("rule");
    WriteRule(w, a.rule);
    w.Key("screens").BeginArray();
    for (const auto& s : a.screens) w.String(s);
    w.EndArray();
    w.Key("allScreens").Bool(a.all_screens);
    if (!a.why.empty()) w.Key("why").String(a.why);
    w.Key("answeredBy").BeginArray();
    for (const auto& ans : a.answered_by) {
      w.BeginObject().Key("spec").String(ans.spec).Key("requirement").String(ans.requirement).EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("doesNotApply").BeginArray();
  for (const auto& p : v.does_not_apply) {
    w.BeginObject();
    w.Key("rule");
    WriteRule(w, p.rule);
    w.Key("why").String(p.why);
    w.EndObject();
  }
  w.EndArray();
  w.Key("notPlaced").BeginArray();
  for (const auto& r : v.not_placed) WriteRule(w, r);
  w.EndArray();
  w.Key("problems").BeginArray();
  for (const auto& p : v.problems) WriteProblem(w, p);
  w.EndArray();
  w.EndObject();
}

}  // namespace vexa::experience
