// Reads a service project written with the platform's Java SDK without building it: the
// top-level types of its Java files (found lexically, on text with comments and literals
// blanked out), the parts of its pom.xml others need, its development HTTP port and its slug.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vexa::vexaproject {

struct Class {
  std::string Name;
  std::string Keyword;  // "class", "record", "interface" or "enum"
  size_t Start = 0;     // just after the last ";" or "}" before the declaration
  size_t DeclAt = 0;    // where the declaration's line starts
  std::string Header;   // Skel from DeclAt up to the body's "{"
  size_t BodyStart = 0; // just after the "{"
  size_t BodyEnd = 0;   // the matching "}", or the file length when braces never balance
  std::string Extends;  // the SDK component type extended, or ""
  std::string Endpoint; // "HttpEndpoint", "GrpcEndpoint", "McpEndpoint" or ""
  std::string ID;       // the component id, or ""
};

struct Source {
  std::string Code;  // comments blanked
  std::string Skel;  // comments and literal contents blanked
  std::vector<Class> Classes;
};

// The SDK component types an extends clause is matched against, in matching order.
const std::vector<std::string>& ComponentTypes();

// Both blanked texts: Code, then Skel. Each has the input's length and keeps every newline.
std::pair<std::string, std::string> Blank(std::string_view text);
Source Parse(std::string_view text);

struct PomProperty {
  std::string Name;
  std::string Value;
};
struct PomDependency {
  std::string GroupID, ArtifactID, Version, Scope;
};
struct PomParent {
  std::string GroupID, Version;
};
struct PomProperties {
  std::string DockerImage;
  std::vector<PomProperty> Other;
};
struct Pom {
  std::string GroupID, ArtifactID, Version;
  std::vector<std::string> Modules;
  PomParent Parent;
  PomProperties Properties;
  std::vector<PomDependency> Dependencies;
};

// The pom.xml of `folder`; false (and an empty Pom) when it is missing or malformed.
std::pair<Pom, bool> ReadPom(const std::string& folder);
std::pair<Pom, bool> DecodePom(std::string_view document);

// The development-mode HTTP port from src/main/resources/application.conf, 9000 when none.
int HTTPPort(const std::string& folder);
// A configuration text without its "#" and "//" comments (line ends kept).
std::string WithoutComments(std::string_view text);

// Lower-case letters and digits joined by "-", at most 48 bytes.
std::string Slug(std::string_view name);

}  // namespace vexa::vexaproject
