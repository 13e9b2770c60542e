// Starting an idea (POST ideas, a JSON body or the multipart start form with files for its
// discovery topic), adding words to an idea, and answering what an idea waits on (POST
// ideas/<id>/answers).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/companion/specify/ideas.h"
#include "internal/companion/specify/topic_writes.h"
#include "internal/httpx/http.h"

namespace vexa::companion::specify {

// The whole start form: four files of the largest size and the idea part.
inline constexpr int64_t kMaxStartBody = 4 * kMaxUploadBytes + 65536;

// Whether the request's Content-Type is multipart/form-data.
bool isMultipart(const httpx::Request& r);
// n for a form name "material-<n>" (plain decimal, no sign, no leading zero), else none.
std::optional<int64_t> startFilePart(std::string_view name);

// Starts an idea, or adds the words to the one "addTo" names; `files` are the form's uploads.
IdeaResult postIdea(ideaCall& c, const Uploads& files = {});
// The multipart start: the form read into a fresh upload folder under .vexa (removed when the
// request ends), then postIdea in the write frame.
Result<Value> writeStart(API& a, const httpx::Request& r, const std::string& project,
                         const std::string& dir);

// POST ideas/<id>/answers.
IdeaResult answerWait(ideaCall& c);

}  // namespace vexa::companion::specify
