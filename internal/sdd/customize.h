// Giving a copied sample service its own identity: the artifact id from the folder's name, the
// group id, and the Java packages moved to the group id. A project whose artifact id is not
// the sample's placeholder is never touched.
#pragma once

#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::sdd {

// The sample's Java package and group id.
inline constexpr std::string_view kSampleGroupID = "com.example";

struct ProjectCustomization {
  std::string artifact_id;
  std::string group_id;
};

// Lower case, "_" as "-", only "-", digits and a to z kept, no "-" at either end; "my-service"
// when nothing is left.
std::string SanitizeArtifactID(std::string_view name);
// The identity for a project folder of that name; nothing is asked.
ProjectCustomization PromptProjectCustomization(std::string_view folder_name);
// True when the pom still carries the sample's artifact id.
bool PomNeedsCustomization(const std::string& pom_path);
// Rewrites `<folder>/pom.xml` and, for a group id other than the sample's, moves the Java
// packages. A group id that is not dotted Java identifiers is refused before anything changes.
Result<void> CustomizeProject(const std::string& folder, const std::string& artifact_id, const std::string& group_id);

}  // namespace vexa::sdd
