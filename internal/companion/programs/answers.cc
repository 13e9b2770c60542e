// Survey answers of the Assess phase: the answer set of the program and of each member, drafted
// when the phase opens, read, and replaced whole while it is open, with the checks of a walk and
// of every answer value.
#include <algorithm>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "internal/base/json_writer.h"
#include "internal/companion/programs/cycles.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::programs {

namespace {

constexpr size_t kMostQuestions = 500;
constexpr size_t kMostElements = 64;
constexpr size_t kMostParts = 32;
constexpr size_t kMostAnswerText = 4000;

Result<void> checkValue(const std::string& label, const nlohmann::ordered_json& v, bool inList, bool inGroup) {
  if (v.is_boolean()) return Ok();
  if (v.is_number()) {
    if (v.is_number_float() && !std::isfinite(v.get<double>())) return invalid(Sprintf("%s is not a number", label));
    return Ok();
  }
  if (v.is_string()) return validText(label, v.get_ref<const std::string&>(), kMostAnswerText, true);
  if (v.is_array()) {
    if (inList || v.size() > kMostElements) {
      return invalid(Sprintf("%s is a list inside a list, or longer than %d", label, static_cast<int64_t>(kMostElements)));
    }
    for (size_t i = 0; i < v.size(); ++i) {
      VEXA_CHECK(checkValue(Sprintf("%s[%d]", label, static_cast<int64_t>(i)), v[i], true, inGroup));
    }
    return Ok();
  }
  if (v.is_object()) {
    if (inGroup || v.size() > kMostParts) {
      return invalid(
          Sprintf("%s is a group inside a group, or of more than %d parts", label, static_cast<int64_t>(kMostParts)));
    }
    std::vector<std::string> names;
    for (auto it = v.begin(); it != v.end(); ++it) names.push_back(it.key());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      if (!IsLongToken(name)) return invalid(Sprintf("%s names part %q, which is not a survey id", label, name));
      const nlohmann::ordered_json& part = v.at(name);
      if (part.is_null()) continue;
      VEXA_CHECK(checkValue(label + "." + name, part, inList, true));
    }
    return Ok();
  }
  return invalid(Sprintf("%s is not an answer a survey question holds", label));
}

std::vector<std::string> notAnswered(const answerSetFile& a) {
  std::vector<std::string> out;
  for (const Question& q : a.questions) {
    if (q.state == "not-answered") out.push_back(q.id);
  }
  return out;
}

Result<Answer> answersView(const answerSetFile& a, bool frozen) {
  json::Writer w = newWriter();
  w.BeginObject();
  writeMembers(answerSetTable(), w, a);
  w.Key("frozen").Bool(frozen).Key("notAnswered").BeginArray();
  for (const std::string& id : notAnswered(a)) w.String(id);
  w.EndArray().EndObject();
  return answer(w, 200);
}

Result<void> decodeAnswers(const yaml::Node& n, answerSetFile* out) {
  return decodeWith(answerSetTable(), "answerSetFile", n, out);
}

std::vector<std::string> answerPath(const std::string& key, int64_t version) {
  return {"answers", key, std::to_string(version) + ".yaml"};
}

}  // namespace

Result<void> validAnswer(const std::string& label, const std::string& value, bool inList, bool inGroup) {
  nlohmann::ordered_json v = nlohmann::ordered_json::parse(value, nullptr, false);
  if (v.is_discarded()) return invalid(Sprintf("%s is not an answer a survey question holds", label));
  return checkValue(label, v, inList, inGroup);
}

Result<std::vector<Question>> walkOf(const std::optional<std::vector<answerEntry>>& entries) {
  if (!entries) return invalid("questions is required: the walk is replaced whole");
  if (entries->size() > kMostQuestions) {
    return invalid(Sprintf("questions holds more than %d questions", static_cast<int64_t>(kMostQuestions)));
  }
  std::vector<Question> walk;
  std::set<std::string> seen;
  for (size_t i = 0; i < entries->size(); ++i) {
    const answerEntry& e = (*entries)[i];
    const std::string label = Sprintf("questions[%d]", static_cast<int64_t>(i));
    if (!IsLongToken(e.id)) return invalid(Sprintf("%s id %q is not a survey question id", label, e.id));
    if (!seen.insert(e.id).second) return invalid(Sprintf("%s names question %s a second time", label, e.id));
    Question q{e.id, e.offersNone, "not-answered", std::nullopt};
    if (e.none) {
      if (!e.offersNone) return invalid(Sprintf("%s answers None, which question %s does not offer", label, e.id));
      if (e.hasValue) return invalid(Sprintf("%s answers None and a value", label));
      q.state = "none";
    } else if (e.hasValue) {
      VEXA_CHECK(validAnswer(label + ".value", e.value, false, false));
      q.state = "answered";
      q.value = e.value;
    }
    walk.push_back(std::move(q));
  }
  return walk;
}

Result<void> draftAnswers(const folder& f, const cycleFile& c, const std::string& key, int64_t from, int64_t to) {
  answerSetFile a;
  if (from > 0) {
    VEXA_CHECK(readRecord(f, [&](const yaml::Node& n) { return decodeAnswers(n, &a); }, "answers", key, from));
  }
  a.member = key;
  a.version = to;
  a.cycle = c.number;
  a.corpus = c.corpus;
  return writeBounded(f, encodeWith(answerSetTable(), a), answerPath(key, to));
}

Result<Answer> getAnswers(const API::Impl& api, const std::string& program, const std::string& number,
                          const std::string& member) {
  answerSetFile a;
  VEXA_TRY(Output o, readMember(api, program, number, "assess", member,
                                [&](const yaml::Node& n) { return decodeAnswers(n, &a); }));
  return answersView(a, o.frozen);
}

Result<Answer> putAnswers(const API::Impl& api, httpx::ResponseWriter& w, httpx::Request& r,
                          const std::string& program, const std::string& number, const std::string& member) {
  std::vector<answerEntry> entries;
  bool present = false;
  jsonhttp::Members body;
  body.Objects("questions", &entries,
               [](jsonhttp::Members& m, answerEntry& e) {
                 m.String("id", &e.id)
                     .Bool("offersNone", &e.offersNone)
                     .Bool("none", &e.none)
                     .Raw("value", &e.value, &e.hasValue);
               },
               &present);
  VEXA_CHECK(decode(w, r, body));
  VEXA_TRY(std::vector<Question> walk, walkOf(present ? std::optional(std::move(entries)) : std::nullopt));
  answerSetFile stored;
  VEXA_CHECK(edit(api, program, number, "assess", member,
                  [&](const loaded& l, cycleFile&, const Output& o, staged& s) -> Result<void> {
                    VEXA_CHECK(readRecord(l.f, [&](const yaml::Node& n) { return decodeAnswers(n, &stored); },
                                          o.record, o.key, o.version));
                    stored.questions = walk;
                    return s.add(encodeWith(answerSetTable(), stored), answerPath(o.key, o.version));
                  }));
  return answersView(stored, false);
}

}  // namespace vexa::companion::programs
