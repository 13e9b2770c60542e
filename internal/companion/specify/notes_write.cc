// Adding a note to a topic: the topic's code, the input file (read or started with its
// header), the numbered note line proven to read back, and the route.
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/companion/specify/views_json.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/records/inputs.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {

Result<TopicCode> topicCode(const std::string& root, const std::string& topic) {
  VEXA_TRY(std::string folder, topicFolder(root, topic));
  records::Lines lines = records::readLines(folder + "/topic.md").value_or(records::Lines{});
  records::TopicHeader h = records::readTopicHeader(lines);
  if (h.Code.empty()) {
    return httpError(409, Sprintf("topic '%s' has no code in its topic.md", topic));
  }
  return TopicCode{folder, h.Title.empty() ? topic : h.Title, h.Code};
}

Result<textFile> inputFile(const std::string& root, const std::string& topic,
                           const TopicCode& tc, std::string_view section) {
  std::string path = tc.folder + "/" + text::ToLower(section) + ".md";
  VEXA_CHECK(insideDiscovery(root, path));
  auto f = readTextFile(path);
  if (f.ok() || !IsNotExist(f.error())) return f;
  textFile fresh;
  fresh.path = path;
  fresh.lines = {
      "# " + std::string(section) + ": " + tc.name,
      "",
      Sprintf("**Topic**: %s (%s) | **Written by**: the console and `/vexa:discover %s`", topic,
              tc.code, topic),
      "",
      "## " + std::string(section),
      "",
  };
  return fresh;
}

Result<NoteView> appendNote(textFile& f, const std::string& topic, const std::string& code,
                            const std::string& text, const std::string& by,
                            const std::string& date) {
  records::Lines lines;
  for (const std::string& l : f.lines) lines.emplace_back(lineText(l));
  VEXA_TRY(int64_t n, nextNumber(lines, "N-" + code + "-", noteID));
  std::string id = Sprintf("N-%s-%d", code, n);
  std::string line = Sprintf("- [%s] %s | by: %s | date: %s", id, text, by, date);
  auto back = records::ParseNoteLine(line);
  auto field = [&](const char* k) {
    auto it = back->Fields.find(k);
    return it == back->Fields.end() ? std::string() : it->second;
  };
  if (!back || back->ID != id || back->Text != text || field("by") != by ||
      field("date") != date) {
    return httpError(400,
                     "the note would not read back as written; keep \": \" and field names out "
                     "of by");
  }
  f.addToSection("Notes", line);
  return NoteView{id, topic, text, by, date};
}

Written addNote(const std::string& root, const std::string& topic, std::string_view body) {
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> text, by, date;
    VEXA_CHECK(decodeBody(body, "{text, by, date}",
                          {{"text", &text}, {"by", &by}, {"date", &date}}));
    VEXA_TRY(auto who, answerer(by.value_or(""), date.value_or("")));
    VEXA_TRY(std::string note, recordText("text", text.value_or("")));
    if (note.empty()) return httpError(400, "text is required");
    VEXA_TRY(TopicCode tc, topicCode(root, topic));
    VEXA_TRY(textFile f, inputFile(root, topic, tc, "Notes"));
    VEXA_TRY(NoteView v, appendNote(f, topic, tc.code, note, who.first, who.second));
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    json::Writer w;
    WriteJSON(w, v);
    VEXA_TRY(std::string json, w.Finish());
    return created(std::move(json));
  };
  out.answer = run();
  return out;
}

}  // namespace vexa::companion::specify
