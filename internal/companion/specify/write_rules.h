// The rules every discovery write applies to what a person sends: one JSON body decoded
// leniently but strictly typed, texts flattened and refused when they look like secrets, who
// answers and on which day; and the topic status route built on them.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/inputs.h"
#include "internal/companion/specify/text_file.h"
#include "internal/httpx/http.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {

// One member of a body: its name (matched ignoring case) and where it goes, a text, a list
// of texts or a number.
struct BodyText {
  std::string_view name;
  std::optional<std::string>* target = nullptr;
  std::optional<std::vector<std::string>>* list = nullptr;
  std::optional<double>* number = nullptr;
};
// Decodes `body` as one JSON object into the named text members: unknown members ignored,
// null leaves a member empty, the last repeat wins. Anything else, nesting deeper than 512
// levels included, answers 400 "body must be <shape>".
Result<void> decodeBody(std::string_view body, std::string_view shape,
                        const std::vector<BodyText>& fields);

// The text flattened to one line; 400 when it looks like it holds a secret.
Result<std::string> recordText(std::string_view field, std::string_view text);
// The recorded `by` (required) and the checked `date`.
Result<std::pair<std::string, std::string>> answerer(std::string_view by, std::string_view date);
// 400 "<field> must be a day, YYYY-MM-DD" unless `text` is a real calendar day so written.
Result<void> checkDay(std::string_view field, std::string_view text);
// Today on the local clock, YYYY-MM-DD.
extern std::function<std::string()> today;

inline const std::vector<std::string>& topicStatuses() {
  static const std::vector<std::string> statuses = {"active", "settled", "parked"};
  return statuses;
}

// What a write handler gives: the answer and the project-relative paths it wrote (reported
// even when a later step failed).
struct Written {
  Result<Value> answer = Value{};
  std::vector<std::string> paths;
};

// PATCH discovery/topics/<topic>: moves the topic's **Status** header field.
Written setTopicStatus(const std::string& root, const std::string& topic, std::string_view body);

// A topic's folder, name (its title, else its id) and code (409 when it has none).
struct TopicCode {
  std::string folder;
  std::string name;
  std::string code;
};
Result<TopicCode> topicCode(const std::string& root, const std::string& topic);
// The topic's notes.md or materials.md (by `section`, "Notes" or "Materials"), read, or started
// in memory with its six-line header when it does not exist yet.
Result<textFile> inputFile(const std::string& root, const std::string& topic,
                           const TopicCode& tc, std::string_view section);
// Numbers and adds one note line to `f` in memory, proving it reads back.
Result<NoteView> appendNote(textFile& f, const std::string& topic, const std::string& code,
                            const std::string& text, const std::string& by,
                            const std::string& date);
// POST discovery/topics/<topic>/notes.
Written addNote(const std::string& root, const std::string& topic, std::string_view body);

// A material checked and normalised: kind lower case, feeds known (the kind's default when
// none), texts recorded. `attached` is true only for a file that arrives in an upload.
struct materialInput {
  std::string Kind, Name, Location, Note;
  std::vector<std::string> Feeds;
  std::string Fulfils;
};
Result<materialInput> checkMaterial(bool attached, std::string_view kind, std::string_view name,
                                    std::string_view location, std::string_view note,
                                    const std::vector<std::string>& feeds,
                                    const std::string& fulfils);
// Numbers and adds one material line to `f` (a topic's materials.md) in memory, proving that it
// reads back as written; the parsed record.
Result<records::MaterialRecord> appendMaterial(textFile& f, const std::string& topicDir,
                                              const std::string& code, const std::string& by,
                                              const std::string& date, const materialInput& m);
// POST discovery/topics/<topic>/materials.
Written addMaterial(const std::string& root, const std::string& topic, std::string_view body);

// PATCH discovery/topics/<topic>/materials/<material>: sets the material's reading status.
Written setMaterialStatus(const std::string& root, const std::string& topic,
                          const std::string& material, std::string_view body);

// A material's line in its topic's materials.md: the file, the line's index and its record.
struct MaterialLine {
  textFile file;
  size_t index = 0;
  records::MaterialRecord record;
};
Result<MaterialLine> materialLine(const std::string& root, const std::string& topic,
                                  const std::string& material);
// The material's view from a fresh load of the workspace (citations and presence current);
// none when the topic or material is not there, the loader's error when it fails.
Result<std::optional<MaterialView>> readMaterial(const std::string& root, const std::string& topic,
                                         const std::string& material);
// DELETE discovery/topics/<topic>/materials/<material>?file=keep|remove: removes a material no
// finding cites, and with file=remove its attached file.
Written deleteMaterial(const httpx::Request& r, const std::string& root, const std::string& topic,
                       const std::string& material);

// The largest file an upload takes.
inline constexpr int64_t kMaxUploadBytes = 25 << 20;
// POST discovery/topics/<topic>/materials/upload: a multipart body with one file part, stored
// under the topic's materials/ folder and recorded as a material of kind "file". With
// `fulfils`, the material provides that wish of the same file.
Written uploadMaterial(const httpx::Request& r, const std::string& root, const std::string& topic,
                       const std::string& fulfils = "");
// Moves a wanted wish of `f` (in memory) to `status`, setting the further fields in order;
// 404 when the file has no such wish, 409 when it is no longer wanted.
Result<void> setWanted(textFile& f, const std::string& wish, const std::string& status,
                       const std::vector<std::pair<std::string, std::string>>& fields);
// The refusal for a failed read of an upload body: 413 past the body limit, else 400.
Error uploadError(const Error& err);
// A safe file name for a declared one: the last path element, lower case, a-z 0-9 _ - only,
// base and extension cut to 80 and 16 bytes, device names avoided ("Q3 Report.PDF" becomes
// "q3-report.pdf").
std::string storedName(std::string_view declared);

// POST discovery/check-link: whether a web address answers one HEAD request, judged so that
// the machine itself and internal networks are never reached. {reachable, reason}.
Result<Value> checkLink(std::string_view body);

// A JSON write route of the table: its journal label and its handler of the body.
struct WriteRoute {
  std::string label;
  std::function<Written(std::string_view body)> handler;
};
// The task, requirement, mock review and concept promotion routes; none for other requests.
std::optional<WriteRoute> reviewWriteRoute(const RouteCall& call);

// The discovery write routes (the "discovery-write" slot of the router).
Routed discoveryWrite(API& api, const RouteCall& call);
// The body of a JSON write route, read whole: 400 when it cannot be read, 413 past 65,536 bytes.
Result<std::string> readWriteBody(const httpx::Request& r);

}  // namespace vexa::companion::specify
