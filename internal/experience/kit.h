// Steps the files of the experience library share: the list and entry readers of the
// document grammar, and the loader's company read and assembly. Not for other libraries.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/exitconditions/policy.h"
#include "internal/experience/experience.h"
#include "internal/yaml/decode.h"

namespace vexa::experience {

// A missing node or a null scalar: a value that is not given.
bool notGiven(const yaml::Node& node);
// The entries of a list, the first `cap` of them; the entries past the cap are a problem of
// the source. A value that is not a list is fatal.
Result<std::vector<yaml::Node>> list(Source& src, const yaml::Node& node, std::string_view path, size_t cap);
// The entry as a mapping whose keys are all allowed, read field by field through `read`.
Result<void> decodeEntry(const yaml::Node& entry, std::span<const std::string_view> keys,
                         const std::function<void(yaml::RecordReader&)>& read);

struct CompanyRead {
  Source source;
  std::optional<exitconditions::OrgPolicy> policy;
};
Result<CompanyRead> readCompany(const std::string& folder, const std::string& path);
Standard assemble(const std::string& folder, const std::string& path, const std::string& address,
                  const std::string& fetched_at, Source& company, const exitconditions::OrgPolicy* policy,
                  Source& project, Source& idea);

// --- The idea's record as read. ---

struct Place {
  int index = 0;  // position in the file's list
  int line = 0;
};

struct Placement {
  std::string rule;
  std::optional<bool> applies;
  std::vector<std::string> screens;
  std::string why;
  Place at;
};

struct Question {
  std::string id;
  std::string question;
  std::string rule;
  std::string recommended;
  std::string answer;
  std::string by;
  std::string date;
  std::string proposed;
  yaml::Node history_node;  // as written
  yaml::Node node;          // the question's own mapping in the parsed document
  std::vector<Settled> history;
  Place at;
};

struct IdeaRecord {
  Source src;
  std::vector<IdeaScreen> screens;
  std::vector<Placement> placements;
  std::vector<Question> questions;
};

struct IdeaRead {
  IdeaRecord record;
  std::optional<yaml::Document> document;  // none when the file does not exist
};

// The record of a topic (not checked here); every error is a SourceError of the idea.
Result<IdeaRead> readIdea(const std::string& project, std::string_view topic);
// The earlier answers of a history node that pass the rules; fails when the node is neither
// absent, null nor a list.
Result<std::vector<Settled>> parseHistory(Source& src, std::string_view place, const yaml::Node& node);
// The first rule the four texts of a settlement break.
Result<void> settlement(std::string_view answer, std::string_view by, std::string_view date,
                        std::string_view proposed);

// A question as the view shows it.
QuestionView viewOf(const Question& q);

// Sets a key of a mapping to a text: an existing value is rewritten in place (its place,
// anchor and comments kept; any alias or children dropped), a missing key is appended.
void setText(yaml::Node& mapping, std::string_view key, const std::string& text);

// The project folder with its links resolved joined with a relative name.
Result<std::string> resolvedPath(const std::string& folder, std::string_view rel);

}  // namespace vexa::experience
