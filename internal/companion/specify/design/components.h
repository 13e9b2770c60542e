// The component list of a service project, read statically from its Java sources: a component
// is a Java file whose class extends one of the platform's component base classes or carries an
// endpoint annotation. Each entry says what the component is for (the first sentence of its
// documentation), its routes, which components it consumes from and calls, and a short excerpt
// of its code.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::json {
class Writer;
}

namespace vexa::companion::specify::design {

struct Route {
  std::string method;  // GET, POST, PUT, DELETE, PATCH or MCP
  std::string path;
  bool operator==(const Route&) const = default;
};

struct ComponentView {
  std::string name;     // the class name
  std::string kind;     // "Event sourced entity", ..., "HTTP endpoint", "MCP endpoint"
  std::string id;       // the component annotation's id, or ""
  std::string purpose;  // the documentation's first sentence, at most 300 characters
  std::string file;     // relative to the project folder, "/"-separated
  std::vector<Route> routes;
  std::vector<std::string> consumes;  // sorted
  std::vector<std::string> calls;     // sorted
  std::string source;                 // the code excerpt
};
void WriteJSON(json::Writer& w, const ComponentView& v);

// {"components": [...]}, the list never null.
struct ComponentList {
  std::vector<ComponentView> components;
};
void WriteJSON(json::Writer& w, const ComponentList& v);

// The components of the project folder `dir`, in the byte order of their files' paths. Two
// files that declare the same class name each keep their own entry. A missing src/main/java
// lists none; a failed walk or read is the error.
Result<ComponentList> components(const std::string& dir);

// The first sentence of the documentation comment that precedes the public declaration of
// `cls` in `text`, flattened to single blanks and cut to 300 characters; "" when there is none.
std::string docLine(std::string_view text, const std::string& cls);
// The code of `text` without comments, package and import lines, logger and injected fields,
// constructors of `cls`, override marks and JSON annotations, blank runs squeezed and common
// indent removed; at most `limit` lines and one line counting the rest.
std::string coreSource(std::string_view text, const std::string& cls, size_t limit);
// The position just after the brace block that opens at or after `pos` (braces counted
// plainly); the text's length when there is none or it never closes.
size_t blockEnd(std::string_view text, size_t pos);

}  // namespace vexa::companion::specify::design
