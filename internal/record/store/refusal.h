// The record store's refusals: an error that carries an HTTP-like status, the message (its
// text), what to do about it and a short kind, so that the console and the commands can answer
// any failure of the record alike; and the pattern every identifier must match before a path
// is built from it.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::record::store {

// The detail a refusal carries; found along a wrapped error with AsRecordError.
struct RecordError : ErrorDetail {
  int Status = 0;
  std::string Msg;
  std::string Remedy;  // may be empty
  std::string Kind;    // may be empty
};

// A refusal whose text is `msg`.
Error Refuse(int status, std::string kind, std::string msg, std::string remedy = {});
// The refusal inside `err`, or null.
const RecordError* AsRecordError(const Error& err);

// Whether `id` can be an idea id, a run id or a spec folder name: a letter or digit, then
// letters, digits and hyphens, 80 characters at most. Only ids that pass become file names.
bool reID(std::string_view id);

// 400 "%q cannot name an idea" for an id that does not pass reID.
Result<void> checkIdeaName(std::string_view id);

// The most characters an idea's words may have.
inline constexpr int kWordsMax = 4000;

// 409 "damaged": the idea's files cannot be read.
Error damaged(std::string_view id, const Error& cause);
// 409 "linked-file": `path` (shown relative to `root`) is a link or not a plain file.
Error linkedFile(const std::string& root, const std::string& path);
// 400 "too-long": the words are over kWordsMax characters.
Error WordsTooLong();
// 404 "no idea %s in this project".
Error NoIdea(std::string_view id);
// 409 "no-spec": the idea links no spec.
Error NoSpec(std::string_view id);

}  // namespace vexa::record::store
