// A person's answer to an understanding item: the item's line gets the response, the version
// answered, the reason, who and when (and for an amendment the person's wording); a comment or
// answer joins the item's thread when one is due; the file is written only when the item reads
// back with exactly those values.
#include <re2/re2.h>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/companion/specify/views_json.h"
#include "internal/records/findings.h"

namespace vexa::companion::specify {
namespace understanding_write_impl {

const RE2& itemID() {
  static const RE2 re(R"(^U-(?:[A-Z]{2,4}-)?\d+$)");
  return re;
}

const RE2& restatement() {
  static const RE2 re(R"(^(\s*[-*]\s*\[[^\]]+\]\s*)(.*?)(\s*)$)");
  return re;
}

// The order of an item line's fields, for placing one it does not have yet.
const std::vector<std::string>& itemFieldOrder() {
  static const std::vector<std::string> order = {"impact",  "covers", "conflict", "response",
                                                 "version", "reason", "by",       "date"};
  return order;
}

// The `version` member: absent or null is none; an integer is the version read.
Result<std::optional<int64_t>> versionOf(std::string_view body, const Error& refused) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::parse(body, nullptr, false);
  std::optional<int64_t> out;
  if (!doc.is_object()) return out;
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (!text::EqualFold(it.key(), "version")) continue;
    if (it->is_null()) {
      out.reset();
    } else if (it->is_number_integer()) {
      out = it->get<int64_t>();
    } else {
      return refused;
    }
  }
  return out;
}

}  // namespace understanding_write_impl

std::optional<UnderstandingView> readItem(const textFile& f, const std::string& topic,
                                          const std::string& item) {
  records::Lines lines;
  for (const std::string& l : f.lines) lines.emplace_back(lineText(l));
  for (const records::UnderstandingItem& it : records::parseUnderstanding(lines)) {
    if (it.ID == item) return understandingView(topic, it);
  }
  return std::nullopt;
}

Written respond(const std::string& root, const std::string& topic, const std::string& item,
                std::string_view body) {
  namespace impl = understanding_write_impl;
  Written out;
  auto run = [&]() -> Result<Value> {
    const std::string_view shape =
        "{response: agree|amend|rethink|disagree, version, text, reason, by, date}";
    std::optional<std::string> response, textIn, reasonIn, by, date;
    VEXA_CHECK(decodeBody(body, shape,
                          {{"response", &response},
                           {"text", &textIn},
                           {"reason", &reasonIn},
                           {"by", &by},
                           {"date", &date}}));
    VEXA_TRY(std::optional<int64_t> version,
             impl::versionOf(body, httpError(400, Sprintf("body must be %s", std::string(shape)))));
    VEXA_TRY(auto who, answerer(by.value_or(""), date.value_or("")));
    VEXA_TRY(std::string said, recordText("text", textIn.value_or("")));
    VEXA_TRY(std::string reason, recordText("reason", reasonIn.value_or("")));
    const std::string word = response.value_or("");
    if (word == "amend" || word == "rethink") {
      if (said.empty()) {
        return httpError(400, Sprintf("%s requires text: %s", word,
                                      word == "amend" ? "the person's wording" : "the comment"));
      }
    } else if (word == "disagree") {
      if (reason.empty()) return httpError(400, "disagree requires a reason");
    } else if (word != "agree") {
      return httpError(400, "response must be agree, amend, rethink or disagree");
    }
    const Error noItem = httpError(404, Sprintf("no item '%s' in topic '%s'", item, topic));
    if (!RE2::FullMatch(item, impl::itemID())) return noItem;
    VEXA_TRY(textFile f, topicRecordFile(root, topic, {"understanding.md"}));

    long at = -1;
    for (size_t i = 0; i < f.lines.size() && at < 0; ++i) {
      auto alone = records::parseUnderstanding({std::string(lineText(f.lines[i]))});
      if (alone.size() == 1 && alone[0].ID == item) at = static_cast<long>(i);
    }
    if (at < 0) return noItem;
    auto before = readItem(f, topic, item);
    if (!before) return noItem;
    if (version && *version != before->latest) {
      return httpError(409, Sprintf("%s is at version %d, not %d; read it again", item,
                                    before->latest, *version));
    }

    std::string& element = f.lines[static_cast<size_t>(at)];
    const bool cr = element.ends_with('\r');
    std::string line(lineText(element));
    if (word == "amend") {
      size_t bar = line.find('|');
      std::string head = line.substr(0, bar);
      std::string lead;
      RE2::FullMatch(head, impl::restatement(), &lead);
      std::string edited = lead + said;
      if (bar != std::string::npos) edited += " |" + line.substr(bar + 1);
      line = std::move(edited);
    }
    std::vector<std::pair<std::string, std::string>> set = {{"response", word}};
    if (word != "rethink") set.emplace_back("version", std::to_string(before->latest));
    std::vector<std::string> remove;
    if (!reason.empty()) {
      set.emplace_back("reason", reason);
    } else {
      remove.push_back("reason");
    }
    set.emplace_back("by", who.first);
    set.emplace_back("date", who.second);
    element = setFields(line, set, remove, impl::itemFieldOrder()) + (cr ? "\r" : "");

    std::optional<ThreadView> entry;
    if (word == "rethink") {
      entry = ThreadView{"comment", 0, who.first, who.second, said};
    } else if (!before->thread.empty() && before->thread.back().kind == "comment") {
      entry = ThreadView{"answer", 0, who.first, who.second, word};
    }
    if (entry) {
      size_t last = static_cast<size_t>(at);
      for (size_t i = last + 1; i < f.lines.size(); ++i) {
        std::string_view t = lineText(f.lines[i]);
        if (text::TrimSpace(t).empty()) continue;
        if (t[0] != ' ' && t[0] != '\t') break;
        last = i;
      }
      f.insert(last + 1, {Sprintf("  - %s (%s, %s): %s", entry->kind, entry->who, entry->date,
                                  entry->text)});
    }

    auto after = readItem(f, topic, item);
    const std::string wantText = word == "amend" ? said : before->text;
    const int64_t wantVersion = word == "rethink" ? before->version : before->latest;
    bool same = after && after->text == wantText && after->response == word &&
                after->version == wantVersion && after->reason == reason &&
                after->by == who.first && after->date == who.second &&
                after->versions.size() == before->versions.size();
    if (same && entry) {
      const ThreadView& e = after->thread.empty() ? ThreadView{} : after->thread.back();
      same = after->thread.size() == before->thread.size() + 1 && e.kind == entry->kind &&
             e.who == entry->who && e.date == entry->date && e.text == entry->text &&
             e.version == 0;
    } else if (same) {
      same = after->thread.size() == before->thread.size();
    }
    if (!same) {
      return httpError(400,
                       "the answer would not read back as written; keep commas, brackets and the "
                       "field names out of by and the text");
    }
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    json::Writer w;
    WriteJSON(w, *after);
    VEXA_TRY(std::string json, w.Finish());
    return value(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

}  // namespace vexa::companion::specify
