// Mock approval and the record judges that can take it over.
#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/listing.h"
#include "internal/companion/specify/patterns.h"
#include "internal/companion/specify/review_writes.h"
#include "internal/companion/specify/tables.h"
#include "internal/companion/specify/views_json.h"
#include "internal/exitconditions/record_mocks.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {
namespace mock_review_impl {

constexpr std::string_view kShape =
    "{approval: approved|changes-requested, version, reason, by, date}";

const RE2& mockID() {
  static const RE2 re(R"(^M-(?:[A-Z]{2,4}-)?\d+$)", Patterns::Options());
  return re;
}

const std::vector<std::string>& mockFieldOrder() {
  static const std::vector<std::string> order = {"file", "kind", "version", "shows", "approval"};
  return order;
}

// The `version` member: absent or null gives none; anything but a whole number refuses the body.
Result<std::optional<int64_t>> bodyVersion(std::string_view body) {
  const Error refused = httpError(400, Sprintf("body must be %s", std::string(kShape)));
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(body, nullptr, false);
  std::optional<int64_t> out;
  if (!doc.is_object()) return out;  // decodeBody has judged the body's form already
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!text::EqualFold(it.key(), "version")) continue;
    if (it->is_null()) {
      out.reset();
    } else if (it->is_number_integer()) {
      if (it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX) return refused;
      out = it->get<int64_t>();
    } else {
      return refused;
    }
  }
  return out;
}

}  // namespace mock_review_impl

Result<void> recordJudges(const std::string& root, const std::string& topic,
                          const std::string& mock) {
  exitconditions::TopicMocksResult all = exitconditions::TopicMocks(root);
  if (all.err) {
    return httpError(503, Sprintf("the idea record cannot be read: %v", all.err->message()));
  }
  auto it = all.byTopic.find(topic);
  if (it == all.byTopic.end()) return {};
  std::vector<std::string> held;
  for (const exitconditions::RecordMock& m : it->second) {
    if (m.Screen.empty()) held.push_back(m.Held);
  }
  if (!held.empty()) {
    return httpError(409, Sprintf("%s in topic '%s' waits on the idea record: %s; repair the file "
                                  "(a git merge conflict or a hand edit) and commit it",
                                  mock, topic, text::Join(held, "; ")));
  }
  std::vector<std::string> ideas;
  std::vector<std::vector<std::string>> screens;
  for (const exitconditions::RecordMock& m : it->second) {
    size_t i = 0;
    while (i < ideas.size() && ideas[i] != m.Idea) ++i;
    if (i == ideas.size()) {
      ideas.push_back(m.Idea);
      screens.emplace_back();
    }
    screens[i].push_back(m.Screen);
  }
  std::vector<std::string> named;
  for (size_t i = 0; i < ideas.size(); ++i) {
    named.push_back(Sprintf("idea %s (%s)", ideas[i], text::Join(screens[i], ", ")));
  }
  return httpError(409, Sprintf("%s in topic '%s' is reviewed on the mocks of %s: accept each in "
                                "the idea's Discover station, or with vexa specify idea mock "
                                "accept <idea> <screen>",
                                mock, topic, text::Join(named, "; ")));
}

Written approveMock(const std::string& root, const std::string& topic, const std::string& mock,
                    std::string_view body) {
  namespace impl = mock_review_impl;
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> approval, reasonIn, byIn, dateIn;
    VEXA_CHECK(decodeBody(body, impl::kShape,
                          {{"approval", &approval},
                           {"reason", &reasonIn},
                           {"by", &byIn},
                           {"date", &dateIn}}));
    VEXA_TRY(std::optional<int64_t> version, impl::bodyVersion(body));
    VEXA_TRY(auto who, answerer(byIn.value_or(""), dateIn.value_or("")));
    const auto& [by, date] = who;
    VEXA_TRY(std::string reason, recordText("reason", reasonIn.value_or("")));
    const std::string decision = approval.value_or("");
    if (decision != "approved" && decision != "changes-requested") {
      return httpError(400, "approval must be approved or changes-requested");
    }
    if (decision == "changes-requested" && text::TrimSpace(reason).empty()) {
      return httpError(400, "changes-requested requires a reason");
    }
    const Error noMock = httpError(404, Sprintf("no mock '%s' in topic '%s'", mock, topic));
    if (!RE2::FullMatch(Piece(mock), impl::mockID())) return noMock;
    VEXA_TRY(textFile f, topicRecordFile(root, topic, {"mocks", "index.md"}));
    long at = -1;
    int64_t current = 1;
    for (size_t i = 0; i < f.lines.size() && at < 0; ++i) {
      auto rec = records::ParseMockLine(lineText(f.lines[i]));
      if (!rec || rec->ID != mock) continue;
      at = static_cast<long>(i);
      current = leadingNumber(fieldValue(rec->Fields, "version"), 1);
    }
    if (at < 0) return noMock;
    VEXA_CHECK(recordJudges(root, topic, mock));
    if (version && *version != current) {
      return httpError(409, Sprintf("%s is at version %d, not %d; read it again", mock, current,
                                    *version));
    }
    const std::string value = Sprintf("%s by %s on %s", decision, by, date);
    std::string& element = f.lines[static_cast<size_t>(at)];
    const bool cr = element.ends_with('\r');
    element = setFields(lineText(element), {{"approval", value}}, {}, impl::mockFieldOrder()) +
              (cr ? "\r" : "");
    // The edited line is found again by its content: the review line may land above it.
    const std::string edited(lineText(element));
    std::string review = Sprintf("- %s v%d: %s", mock, current, value);
    if (!reason.empty()) review += ": " + reason;
    f.addToSection("Review History", review);

    const Patterns& p = patterns();
    bool back = false;
    for (const std::string& l : f.lines) {
      if (lineText(l) != edited) continue;
      auto rec = records::ParseMockLine(lineText(l));
      std::string d, b, day;
      back = rec && rec->ID == mock &&
             RE2::PartialMatch(Piece(fieldValue(rec->Fields, "approval")), p.approval, &d, &b,
                               &day) &&
             d == decision && b == by && day == date;
      break;
    }
    std::string id, v, d, b, day, why;
    back = back && RE2::PartialMatch(Piece(review), p.mockReview, &id, &v, &d, &b, &day, &why) &&
           id == mock && d == decision && b == by && day == date && why == reason;
    if (!back) {
      return httpError(400, "the review would not read back as written; keep \" on \" and \"|\" "
                            "out of by");
    }
    VEXA_CHECK(f.replaceFile());
    out.paths = {rel(root, f.path)};
    VEXA_TRY(DiscoveryData loaded, loadDiscovery(root));
    const TopicData* t = loaded.topic(topic);
    json::Writer w;
    bool shown = false;
    if (t != nullptr) {
      for (const auto& m : t->mocks) {
        if (m->id != mock) continue;
        WriteJSON(w, *m);
        shown = true;
        break;
      }
    }
    if (!shown) w.Null();
    VEXA_TRY(std::string text, w.Finish());
    return specify::value(std::move(text));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

}  // namespace vexa::companion::specify
