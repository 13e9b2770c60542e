// The experience standard: the rules a project's screens follow, with the brand tokens and the
// reference screens they are measured against. Three sources, in falling precedence: the
// company (the `experience` section of the governance policy), the project
// (`.vexa/experience.yaml`) and one idea (the rules chosen when it started). Each is read
// leniently (a bad entry is skipped and reported as a Problem), then merged so that a lower
// source can add but never change or replace what a higher one set.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/yaml/node.h"

namespace vexa::json {
class Writer;
}
namespace vexa::exitconditions {
struct OrgPolicy;
}

namespace vexa::experience {

// Where a rule, token group, screen or problem comes from: "company", "project" or "idea".
using Origin = std::string;
inline constexpr std::string_view kCompany = "company";
inline constexpr std::string_view kProject = "project";
inline constexpr std::string_view kIdea = "idea";

// The five parts, in the order every standard holds them.
struct PartInfo {
  std::string_view part;
  std::string_view name;  // the heading the part's rules are shown under
  std::string_view code;  // the short form in the ids of new project and idea rules
};
inline constexpr std::array<PartInfo, 5> kParts{{
    {"design-system", "Design system", "DS"},
    {"brand", "Brand", "BR"},
    {"accessibility", "Accessibility", "A"},
    {"writing", "Writing", "W"},
    {"patterns", "Patterns", "P"},
}};
bool ValidPart(std::string_view part);
// "" for a text that is not a part.
std::string_view PartCode(std::string_view part);

// How a rule stands against the project's exit conditions. `applies` exactly when `reason` is
// empty; reasons: "unreadable", "missing", "project-condition", "not-applied".
struct Check {
  std::string condition;
  bool applies = false;
  std::string reason;
};

struct Rule {
  std::string id;
  std::string part;
  std::string text;    // YAML and JSON key `rule`
  std::string detail;
  std::string group;
  std::string checked_by;  // YAML only
  std::optional<Check> check;  // JSON only; none when checked_by is empty
  Origin set_by;
  int index = 0;  // position in its source's list
  int line = 0;   // line in its source file; 0 for an idea's rules
};

struct Colour {
  std::string name;
  std::string value;
};
struct Colours {
  Origin set_by;
  std::vector<Colour> items;
  int line = 0;
};
struct TypeStep {
  std::string name;
  int64_t size = 0;
  int64_t weight = 0;
};
struct Type {
  Origin set_by;
  std::string family;
  std::vector<TypeStep> scale;
  int line = 0;
};
struct Shape {
  std::string name;
  std::string kind;
  int64_t px = 0;
};
struct Shapes {
  Origin set_by;
  std::vector<Shape> items;
  int line = 0;
};
struct Tokens {
  std::optional<Colours> colours;
  std::optional<Type> type;
  std::optional<Shapes> shape;
};

struct Screen {
  std::string name;
  std::string description;  // YAML and JSON key `line`
  Origin set_by;
  int index = 0;
  int line = 0;
};

struct Problem {
  Origin source;
  std::string at;
  int line = 0;  // 0: none
  std::string message;
};

struct PartRules {
  std::string part;
  std::string name;
  std::vector<Rule> rules;
};

struct CompanySource {
  int rules = 0;
  bool standard = false;
  std::optional<std::string> policy;
  std::optional<std::string> source;
  std::optional<std::string> fetched_at;
};
struct ProjectSource {
  int rules = 0;
  std::string file = ".vexa/experience.yaml";
  bool exists = false;
};
struct IdeaSource {
  int rules = 0;
};
struct Checked {
  int total = 0;
  int checked = 0;
  int read_only = 0;
  int unresolved = 0;
};

struct Standard {
  CompanySource company;
  ProjectSource project;
  std::optional<IdeaSource> idea;
  Checked checked;
  std::vector<PartRules> parts;
  Tokens tokens;
  std::vector<std::string> groups;
  std::vector<Screen> screens;
  std::vector<Problem> problems;

  // The first rule with exactly this id, parts and rules in order.
  std::optional<Rule> Find(std::string_view id) const;
};

// JSON forms, members in the order the API and the command promise.
void WriteRule(json::Writer& w, const Rule& r);
void WriteStandard(json::Writer& w, const Standard& s);
void WriteProblem(json::Writer& w, const Problem& p);

// One source as read, before the merge.
struct Source {
  Origin origin;
  bool present = false;
  std::vector<Rule> rules;
  std::optional<Colours> colours;
  std::optional<Type> typ;
  std::optional<Shapes> shapes;
  std::vector<Screen> screens;
  std::vector<Problem> problems;  // at most kMaxProblems
  int dropped = 0;
  std::set<std::string> ids;  // every id met in the rule entries, kept or skipped

  // Records a problem with its white space folded; past the cap it is only counted.
  void problem(std::string at, int line, std::string_view message);
};
inline constexpr int kMaxProblems = 50;

// --- Source errors: a source that cannot be read at all. ---

struct SourceErrorDetail : ErrorDetail {
  Origin source;
};
// "<subject> could not be read: <cause>", every address in it scrubbed, carrying the origin.
Error SourceError(std::string_view source, const Error& cause);
// The origin of a source error, or none for any other error.
const SourceErrorDetail* AsSourceError(const Error& err);

// The address without user information, query and fragment; "" when it does not parse.
std::string withoutCredentials(std::string_view address);
// Every address in `text` through withoutCredentials ("(an address)" when it does not parse).
std::string scrubAddresses(std::string_view text);

// --- Refusals of posted choices and rule writes. ---

enum class Reason { kInvalid = 0, kNoRule = 1, kCompanyRule = 2, kLimit = 3, kNoQuestion = 4 };
struct RefusalDetail : ErrorDetail {
  Reason reason = Reason::kInvalid;
};
Error Refusal(Reason reason, std::string msg);
const RefusalDetail* AsRefusal(const Error& err);

// --- The document grammar's reading kit. ---

// The rule-id pattern: 1 to 64 letters, digits, dots, hyphens or underscores, the first a
// letter or a digit.
bool ValidID(std::string_view id);
Result<void> oneLine(std::string_view what, std::string_view text, size_t max);
Result<void> content(std::string_view part, std::string_view text, std::string_view group);
Result<void> validate(const Rule& r);
// Reads one section (the project file's root, or the policy's `experience` value; absent or
// null: a source that is not present). The error is fatal for the whole source.
Result<Source> parseSection(std::string_view origin, const yaml::Node& node);

// --- The merge. ---

// What the merge knows of the project's exit conditions.
struct Conditions {
  std::map<std::string, std::string> provenance;
  std::set<std::string> applied;
};
Result<Conditions> readConditions(const std::string& folder, const exitconditions::OrgPolicy* policy);
std::optional<Check> checkRule(const Conditions* conditions, const Rule& rule);
// Fills everything but the company's standard/policy/source/fetchedAt and the project's exists.
Standard merge(Source& company, Source& project, Source& idea, const Conditions* conditions);

// --- Derive requests and idea choices. ---

inline constexpr std::array<std::string_view, 5> kAspects{"tokens", "components", "wording",
                                                         "accessibility", "patterns"};
struct Derive {
  std::string source;  // "website", "running" or "folder"
  std::string at;
  int64_t limit = 0;
  std::vector<std::string> screens;
  std::vector<std::string> study;

  // Tests a request as written and stores a folder relative to the project or the home folder.
  Result<void> start(const std::string& project);
  // Tests a request in stored form and normalises screens and study.
  Result<void> shape();
  // For a folder request, the folder it names; "" for other sources.
  Result<std::string> FolderPath(const std::string& project) const;
};
void WriteDerive(json::Writer& w, const Derive& d);

// A rule as a person writes it.
struct Input {
  std::string part;
  std::string rule;
  std::string group;
  // Trims the rule and group in place and tests them.
  Result<void> check();
};

struct IdeaRule {
  std::string id;
  std::string part;
  std::string rule;
  std::string group;
};

inline constexpr int kMaxIdeaRules = 20;
struct Choice {
  std::string screens = "has";
  std::vector<IdeaRule> rules;
  std::optional<Derive> derive;

  Result<void> Check();  // normalises the derive request as shape does
  bool holdsSecret() const;
};
void WriteChoice(json::Writer& w, const Choice& c);

// Parses and tests a posted choice (one JSON object, no unknown member at any depth).
Result<Choice> NewChoice(std::string_view posted, const std::string& project);
// A stored choice (raw JSON, none when the idea has none), tested again: a choice that fails
// gives a problem instead.
std::pair<std::optional<Choice>, std::optional<Problem>> Recorded(std::optional<std::string_view> stored);

// --- Loading. ---

struct Policy {
  std::string path;  // empty: the project has no company policy
  std::string url;
  std::string fetched_at;
};

// Fetches the company policy alone into the project; installed from main.
using FetchPolicyOnlyFunc = std::function<Result<void>(const std::string& project, const std::string& address)>;
void SetFetchPolicyOnly(FetchPolicyOnlyFunc fn);

// Locates the company policy, fetching it first when absent and an address is configured.
Result<Policy> FindPolicy(const std::string& folder);
// The same, never fetching.
Result<Policy> PolicyOnDisk(const std::string& folder);
// Both, with the configured policy address given ("" or "none": not configured).
Result<Policy> locate(const std::string& folder, const std::string& address, bool may_fetch);

inline constexpr size_t kPolicyBound = 1048576;
inline constexpr size_t kProjectBound = 262144;
inline constexpr std::string_view kProjectFile = ".vexa/experience.yaml";

// A file under the folder, read only when it lies inside it (links resolved) and is a regular
// file of at most `bound` bytes; none when it does not exist.
Result<std::optional<std::string>> readBounded(const std::string& folder, const std::string& path, size_t bound);
// The path shown relative to the folder with "/" when it lies inside it.
std::string relative(const std::string& folder, const std::string& path);

struct ProjectRead {
  Source source;
  std::optional<yaml::Document> document;  // none when the file does not exist
};
Result<ProjectRead> readProject(const std::string& folder);

// The merged standard of the company, the project and (when given) an idea's chosen rules.
Result<Standard> LoadIdea(const std::string& folder, const std::string& policy_path, const std::string& address,
                          const std::string& fetched_at, const Choice* choice);
// The company's and the project's standard alone.
Result<Standard> Load(const std::string& folder, const Policy& policy);

// The standard chosen for an idea, with what the idea chose.
struct IdeaStandard {
  bool chosen = false;
  std::string screens = "has";
  std::vector<IdeaRule> rules;
  std::optional<Derive> derive;
  std::optional<Standard> standard;
  std::vector<Problem> problems;
};
Result<IdeaStandard> ForIdea(const std::string& folder, const std::string& policy_path, const std::string& address,
                             const std::string& fetched_at, std::optional<std::string_view> stored);
void WriteIdeaStandard(json::Writer& w, const IdeaStandard& s);

// The idea's own experience record, relative to the project's folder of ideas.
std::string IdeaFile(std::string_view topic);

// --- An idea's experience record (discovery/<topic>/experience.yaml) and its view. ---

inline constexpr size_t kIdeaBound = 262144;

// A topic's name: lower-case letters, digits and hyphens, not starting with a hyphen.
bool ValidTopic(std::string_view topic);

struct IdeaScreen {
  std::string name;
  std::string change;  // "new" or "changed"
};

// A settlement of a question, as the record holds it.
struct Settled {
  std::string answer;
  std::string by;
  std::string date;  // YYYY-MM-DD
  std::optional<std::string> proposed;
};

struct QuestionView {
  std::string id;
  std::string question;
  std::optional<std::string> nearest_rule;
  std::optional<std::string> recommended;
  std::optional<Settled> settled;
  std::vector<Settled> history;  // oldest first
};

// A spec's experience requirement that answers an applied rule (filled by the Specify API).
struct Answer {
  std::string spec;
  std::string requirement;
};
struct AppliedRule {
  Rule rule;
  std::vector<std::string> screens;
  bool all_screens = false;
  std::string why;
  std::vector<Answer> answered_by;
};
struct PlacedRule {
  Rule rule;
  std::string why;
};

struct IdeaCounts {
  int rules = 0;
  int applies = 0;
  int does_not_apply = 0;
  int not_placed = 0;
  int screens = 0;
  int new_screens = 0;
  int changed = 0;
  int questions = 0;
  int to_settle = 0;
};

struct IdeaView {
  std::string topic;
  std::string file;
  bool exists = false;
  IdeaCounts counts;
  std::vector<IdeaScreen> screens;
  std::vector<QuestionView> questions;
  std::vector<AppliedRule> applies;
  std::vector<PlacedRule> does_not_apply;
  std::vector<Rule> not_placed;
  std::vector<Problem> problems;
};
void WriteIdeaView(json::Writer& w, const IdeaView& v);
void WriteQuestionView(json::Writer& w, const QuestionView& q);

// The idea's record laid against a merged standard. A record that cannot be read at all is a
// SourceError of the idea; bad entries are skipped and listed as problems.
Result<IdeaView> Idea(const std::string& project, std::string_view topic, const Standard& standard);

// --- Settling an idea's experience questions. ---

struct Settlement {
  std::string answer;
  bool use_recommendation = false;
  std::string proposed;  // a project rule the answer proposes; may be empty
  std::string by;        // set by the caller
  std::string date;      // YYYY-MM-DD, set by the caller
};

// Writes the answer into the question's entry of the record, keeping the comments and every
// other entry as written; an earlier settlement moves to the question's history (the 20
// newest kept). Callers serialise calls for one file.
Result<QuestionView> Settle(const std::string& project, const Policy& policy, std::string_view topic,
                            std::string_view id, Settlement settlement);
// The text of a question that is still open.
Result<std::string> OpenQuestion(const std::string& project, std::string_view topic, std::string_view id);

// --- The project's own rules in .vexa/experience.yaml, changed in place. ---

inline constexpr int kMaxProjectRules = 200;

// Adds a rule with the next free id "PXP-<code>-<n>" and gives it as the merged standard
// holds it. Comments, key order and the other entries of the file stay as written.
Result<Rule> Add(const std::string& folder, const Policy& policy, Input input);
// Sets the part, rule and group of the project rule with that id.
Result<Rule> Edit(const std::string& folder, const Policy& policy, std::string_view id, Input input);
// Removes the first project rule with that id.
Result<void> Remove(const std::string& folder, const Policy& policy, std::string_view id);

}  // namespace vexa::experience
