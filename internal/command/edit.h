// Editing a document in the user's editor, and the edit-check-ask loop around it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::command {

// Writes `content` to a new file in the temporary folder, named after `pattern` with its "*"
// replaced by a random part ("route-*.yaml"), runs $EDITOR (or vim) on it and returns what the
// file holds afterwards. The file is created owner-only and removed whatever happens.
Result<std::string> Edit(std::string_view pattern, std::string_view content);

// Edits `content` until `check` accepts the result; after a refusal the user is asked whether to
// edit again ("Yes" continues from the refused version, "No" returns the refusal). With prompts
// off a refusal is returned at once: nobody is there to mend the text.
Result<void> TryEdit(std::string_view pattern, std::string_view content,
                     const std::function<Result<void>(const std::string& edited)>& check);

// The editor's argument vector for `editor` (the value of $EDITOR) and the file: the value split
// at white space, vim when it is empty, the file last.
std::vector<std::string> EditorCommand(std::string_view editor, const std::string& file);

}  // namespace vexa::command
