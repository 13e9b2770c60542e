// Adding a note to a topic: the topic's code, the input file (read or started with its
// header), the numbered note line proven to read back, and the route.
#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/companion/specify/discovery.h"
#include "internal/companion/specify/views_json.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/records/inputs.h"
#include "internal/records/lines.h"

namespace vexa::companion::specify {
namespace notes_write_json {

// The JSON text of a view.
template <typename V>
Result<std::string> jsonText(const V& view) {
  json::Writer w;
  WriteJSON(w, view);
  return w.Finish();
}

}  // namespace notes_write_json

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
  if (f.ok()) f->root = root;
  if (f.ok() || !IsNotExist(f.error())) return f;
  textFile fresh;
  fresh.path = path;
  fresh.root = root;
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
    VEXA_TRY(std::string json, notes_write_json::jsonText(v));
    return created(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

}  // namespace vexa::companion::specify

namespace vexa::companion::specify {
namespace notes_write_impl {

// An http or https URL with a host and no user information, written without blanks.
bool linkLocation(std::string_view loc) {
  if (loc.find_first_of(" \t") != std::string_view::npos) return false;
  size_t colon = loc.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = text::ToLower(loc.substr(0, colon));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view rest = loc.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(1, close - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty();
}

const std::vector<std::string>& defaultFeeds(const std::string& kind) {
  static const std::vector<std::string> sources = {"research", "concepts"};
  static const std::vector<std::string> research = {"research"};
  static const std::vector<std::string> system = {"system"};
  static const std::vector<std::string> landscape = {"landscape"};
  if (kind == "person") return research;
  if (kind == "codebase" || kind == "database") return system;
  if (kind == "competitor" || kind == "inspiration") return landscape;
  return sources;
}

}  // namespace notes_write_impl

Result<materialInput> checkMaterial(bool attached, std::string_view kindIn, std::string_view name,
                                    std::string_view locationIn, std::string_view note,
                                    const std::vector<std::string>& feeds,
                                    const std::string& fulfils) {
  materialInput m;
  m.Kind = text::ToLower(text::TrimSpace(kindIn));
  if (m.Kind == "file" && !attached) {
    return httpError(400, "a file is attached with POST discovery/topics/:id/materials/upload");
  }
  const auto& kinds = records::MaterialKinds();
  if (std::find(kinds.begin(), kinds.end(), m.Kind) == kinds.end()) {
    return httpError(400, Sprintf("kind must be one of %s", text::Join(kinds, ", ")));
  }
  std::string location(text::TrimSpace(locationIn));
  if (m.Kind == "database") {
    if (records::LooksLikeAddress(location)) {
      return httpError(400, "Name the environment variable that holds the address.");
    }
    if (!records::EnvironmentName(location)) {
      return httpError(400,
                       "a database's location is the name of the environment variable that "
                       "holds its address, such as CLAIMS_DB_URL");
    }
  }
  if (location.find_first_of("|\r\n") != std::string::npos) {
    return httpError(400, "location may not contain \"|\" or a line break");
  }
  if (m.Kind == "link" && !notes_write_impl::linkLocation(location)) {
    return httpError(400, "a link's location is an http or https URL with no user name or password");
  }
  if (m.Kind == "codebase" && !absolutePath(location)) {
    return httpError(400, "a code base's location is an absolute folder path");
  }
  VEXA_TRY(m.Location, recordText("location", location));
  VEXA_TRY(m.Name, recordText("name", name));
  if (m.Name.empty()) return httpError(400, "name is required");
  VEXA_TRY(m.Note, recordText("note", note));
  const auto& known = records::MaterialFeeds();
  for (const std::string& f : feeds) {
    std::string feed = text::ToLower(text::TrimSpace(f));
    if (std::find(known.begin(), known.end(), feed) == known.end()) {
      return httpError(400, Sprintf("feeds name %s", text::Join(known, ", ")));
    }
    if (std::find(m.Feeds.begin(), m.Feeds.end(), feed) == m.Feeds.end()) m.Feeds.push_back(feed);
  }
  if (m.Feeds.empty()) m.Feeds = notes_write_impl::defaultFeeds(m.Kind);
  m.Fulfils = fulfils;
  return m;
}

Result<records::MaterialRecord> appendMaterial(textFile& f, const std::string& topicDir,
                                              const std::string& code, const std::string& by,
                                              const std::string& date, const materialInput& m) {
  records::Lines lines;
  for (const std::string& l : f.lines) lines.emplace_back(lineText(l));
  VEXA_TRY(int64_t n, nextMaterialNumber(lines, topicDir, code));
  std::string id = Sprintf("S-%s-%d", code, n);
  std::string line = Sprintf("- [%s] %s | kind: %s", id, m.Name, m.Kind);
  if (!m.Location.empty()) line += " | location: " + m.Location;
  line += Sprintf(" | feeds: %s | status: not-read | by: %s | date: %s", text::Join(m.Feeds, ", "),
                  by, date);
  if (!m.Fulfils.empty()) line += " | fulfils: " + m.Fulfils;
  if (!m.Note.empty()) line += " | note: " + m.Note;
  auto back = records::ParseMaterialLine(line);
  auto field = [&](const char* k) {
    auto it = back->Fields.find(k);
    return it == back->Fields.end() ? std::string() : it->second;
  };
  if (!back || back->ID != id || back->Name != m.Name || text::ToLower(field("kind")) != m.Kind ||
      field("location") != m.Location || field("by") != by || field("date") != date ||
      field("note") != m.Note || field("fulfils") != m.Fulfils || !back->Problem.empty()) {
    return httpError(400,
                     "the material would not read back as written; keep \": \" and field "
                     "names out of the name");
  }
  f.addToSection("Materials", line);
  return std::move(*back);
}

Written addMaterial(const std::string& root, const std::string& topic, std::string_view body) {
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> kind, name, location, note, by, date;
    std::optional<std::vector<std::string>> feeds;
    VEXA_CHECK(decodeBody(body, "{kind, name, location, note, feeds, by, date}",
                          {{"kind", &kind},
                           {"name", &name},
                           {"location", &location},
                           {"note", &note},
                           {"feeds", nullptr, &feeds},
                           {"by", &by},
                           {"date", &date}}));
    VEXA_TRY(auto who, answerer(by.value_or(""), date.value_or("")));
    VEXA_TRY(materialInput m,
             checkMaterial(false, kind.value_or(""), name.value_or(""), location.value_or(""),
                           note.value_or(""), feeds.value_or(std::vector<std::string>{}), ""));
    VEXA_TRY(TopicCode tc, topicCode(root, topic));
    VEXA_TRY(textFile f, inputFile(root, topic, tc, "Materials"));
    VEXA_TRY(records::MaterialRecord back,
             appendMaterial(f, tc.folder, tc.code, who.first, who.second, m));
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    VEXA_TRY(std::string json, notes_write_json::jsonText(materialView(root, topic, back)));
    return created(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

}  // namespace vexa::companion::specify

namespace vexa::companion::specify {

Written setMaterialStatus(const std::string& root, const std::string& topic,
                          const std::string& material, std::string_view body) {
  Written out;
  auto run = [&]() -> Result<Value> {
    std::optional<std::string> status;
    VEXA_CHECK(decodeBody(body, "{status: not-read|read|unreachable}", {{"status", &status}}));
    const auto& words = records::MaterialStatuses();
    if (!status || std::find(words.begin(), words.end(), *status) == words.end()) {
      return httpError(400, Sprintf("status must be one of %s", text::Join(words, ", ")));
    }
    VEXA_TRY(MaterialLine at, materialLine(root, topic, material));
    textFile& f = at.file;
    std::string& element = f.lines[at.index];
    const bool cr = element.ends_with('\r');
    std::string line = setFields(lineText(element), {{"status", *status}}, {},
                                 {"kind", "location", "feeds", "status", "by", "date", "note"});
    auto back = records::ParseMaterialLine(line);
    std::string readStatus;
    if (back) {
      auto it = back->Fields.find("status");
      if (it != back->Fields.end()) readStatus = text::ToLower(it->second);
      if (readStatus.empty()) readStatus = "not-read";
    }
    if (!back || back->ID != material || readStatus != *status) {
      return httpError(400, "the status would not read back as written");
    }
    element = line + (cr ? "\r" : "");
    VEXA_CHECK(f.replaceFile());
    out.paths.push_back(rel(root, f.path));
    auto v = readMaterial(root, topic, material);
    if (!v.ok() || !*v) return value("null");
    VEXA_TRY(std::string json, notes_write_json::jsonText(**v));
    return value(std::move(json));
  };
  out.answer = redoWhenChanged<Value>(run);
  return out;
}

}  // namespace vexa::companion::specify
