// Opening a discovery topic (from the console or from a new idea, with what the person brings
// to it), answering the topic's wishes, skipping its market scan, and recording a person's
// answer to an understanding item. Every handler edits in memory and writes at its end, so a
// refusal leaves the topic's files as they were.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/specify/api.h"
#include "internal/companion/specify/read_views.h"
#include "internal/companion/specify/text_file.h"
#include "internal/companion/specify/topic_views.h"
#include "internal/companion/specify/write_rules.h"
#include "internal/httpx/http.h"
#include "internal/records/inputs.h"

namespace vexa::companion::specify {

// ---- The start: what a new idea or topic brings along.

// One material of a start; `input` holds the texts as sent, or as checked once checkStart
// gave the start back.
struct startMaterial {
  materialInput input;
  bool upload = false;  // its file arrives as the part material-<index>
};
struct personInput {
  std::string name;
  std::string knows;
};
struct startInput {
  std::vector<startMaterial> materials;
  std::vector<personInput> people;
  std::string track;
  std::string scan;
  // Absent: no probe choice was made; empty: no probes.
  std::optional<std::vector<std::string>> probes;
};
// A file part that came with the request, parked in a temporary file.
struct uploadedPart {
  std::string path;      // the temporary file
  std::string filename;  // the name the sender gave
};
// By material number.
using Uploads = std::map<int64_t, uploadedPart>;

// Reads the start members of a JSON body (materials, people, track, scan, probes); 400
// "body must be <shape>" when one has the wrong form.
Result<startInput> decodeStart(std::string_view body, std::string_view shape);
// The start checked and normalised; 400 refusals, or a plain error when the project's declared
// probes cannot be read.
Result<startInput> checkStart(const Uploads& uploads, const std::string& root,
                              const startInput& start);
// Moves the uploaded files into discovery/<topic>/ at their materials' locations, never over an
// existing file; the stored paths, project-relative, in material order.
Result<std::vector<std::string>> storeUploads(const std::string& root, const std::string& topic,
                                              const std::vector<startMaterial>& materials,
                                              const Uploads& uploads);
// The ID of a wish line, if the line is one.
std::optional<std::string> wantedID(std::string_view line);
// Adds a wish of kind person to the "Wanted" section of `f` (a materials.md held in memory).
Result<void> appendPerson(textFile& f, const std::string& code, const std::string& name,
                          const std::string& why, const std::string& from,
                          const std::string& day);
// Puts the "**Choices**:" line of `start` into the header of a topic.md held in memory.
void setStartLine(textFile& f, const records::StartRecord& start);

// ---- Topic creation.

// A kind of topic: the track it runs on and what its header says about where it stands.
struct topicKind {
  std::string_view kind;
  std::string_view track;
  std::string_view where;
};
// new, extend and rewrite.
const std::vector<topicKind>& topicKinds();

// The codes tried for a topic named `name`, in order.
std::vector<std::string> codeCandidates(std::string_view name);
// POST discovery/topics, and a new idea's topic: makes discovery/<name>/ with its topic.md,
// first note, materials and people, and moves the uploads in. Answers the topic's summary
// (201). A failure after the folder was made removes it whole.
Written createTopic(const std::string& root, std::string_view body, const Uploads& uploads = {});

// ---- Wishes and the scan choice.

// POST discovery/topics/<t>/wanted/<w>/provide: a multipart upload or a JSON material that
// fulfils the wish. Reads the body itself.
Written provideWanted(const httpx::Request& r, const std::string& root, const std::string& topic,
                      const std::string& wish);
// POST discovery/topics/<t>/wanted/<w>/decline.
Written declineWanted(const std::string& root, const std::string& topic, const std::string& wish,
                      std::string_view body);
// The wish's view from a fresh load, none when it cannot be found.
std::optional<WantedView> wantedAfter(const std::string& root, const std::string& topic,
                                      const std::string& wish);
// POST discovery/topics/<t>/scan/skip.
Written skipScan(const std::string& root, const std::string& topic, std::string_view body);

// ---- Understanding responses.

// POST discovery/topics/<t>/understanding/<item>/respond.
Written respond(const std::string& root, const std::string& topic, const std::string& item,
                std::string_view body);
// The view of the first item `item` of the understanding file held in memory.
std::optional<UnderstandingView> readItem(const textFile& f, const std::string& topic,
                                          const std::string& item);

// The routes above in the write frame: none when the request is not theirs.
Routed topicWrites(API& api, const RouteCall& call);

}  // namespace vexa::companion::specify
