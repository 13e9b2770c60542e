// The Java source model of a service project, read as text without a compiler: every Java
// file under src/main/java with its comments removed, the records and enums it declares and
// the names of all declared types, and the questions the design views ask of it (the shape of
// types, who calls a component's methods, a class's event records, the table of event type
// names). Also the flattening of the project's configuration file. One model belongs to one
// request and is used by one thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/result.h"
#include "internal/companion/specify/design/components.h"
#include "internal/companion/specify/design/javatext.h"

namespace vexa::companion::specify::design {

// Java files larger than this are not read.
inline constexpr int64_t kMaxJavaFile = int64_t{4} << 20;

// The ".java" regular files under `root` (links never followed, nothing larger than
// kMaxJavaFile, a file whose size cannot be read left out), as full paths sorted by their
// "/"-form in byte order. A missing root gives none; any other failure of the walk is the
// error.
Result<std::vector<std::string>> javaFiles(const std::string& root);
// The text of a listed Java file, carriage-return line-feed pairs made line feeds.
Result<std::string> readJavaFile(const std::string& path);

// One method of a Java file, as the method reader of the design views gives it.
struct javaMethod {
  std::string name, ret, params, annotations, body, owner;
  bool isPublic = false;
};

// An event record: its event type name, record name and fields.
struct EventRecord {
  std::string type;
  std::string name;
  std::vector<Field> fields;
  bool operator==(const EventRecord&) const = default;
};

// The shape of a project type: the fields of a record, or the constants of an enum.
struct Shape {
  bool isEnum = false;
  std::vector<Field> fields;
  std::vector<std::string> constants;
  bool operator==(const Shape&) const = default;
};

struct javaSources {
  std::vector<std::string> rels;            // relative to src/main/java, "/"-separated, sorted
  std::map<std::string, std::string> text;  // path → text without comments
  std::map<std::string, std::map<std::string, std::vector<Field>>> records;      // name → path → fields
  std::map<std::string, std::map<std::string, std::vector<std::string>>> enums;  // name → path → constants
  std::set<std::string> declared;
  // Filled on first use by the method and variable readers of the design views.
  std::map<std::string, std::vector<javaMethod>> parsed;
  std::map<std::string, std::map<std::string, std::string>> fields;

  // The path in `rels` of the class's file (the first that is "<cls>.java" or ends in
  // "/<cls>.java"), or "".
  std::string fileOf(std::string_view cls) const;
  // The shapes of the named types and of the project types their record fields name, each
  // declaration chosen by the path it is reached from.
  std::map<std::string, Shape> types(const std::vector<std::string>& roots,
                                     const std::string& context) const;
  // For each method of `component` that other files name through "<component>::method": the
  // components that do so (a supporting class counts for every component that names it),
  // sorted, the component itself left out.
  std::map<std::string, std::vector<std::string>> callers(const std::string& component,
                                                          const std::set<std::string>& components) const;
  // The event records the class's file declares, in text order.
  std::vector<EventRecord> eventsOf(std::string_view cls) const;
  // Event type name → record name, over every file (a later declaration wins).
  std::map<std::string, std::string> allEvents() const;
};

// Reads the model of the project folder `dir`. A missing src/main/java gives an empty model;
// a failed walk or read is the error.
Result<javaSources> readJavaSources(const std::string& dir);

// The builder of one component's anatomy, made for one request: the project, its sources, the
// component shown and the names of all the project's components. The readers of the overlay,
// the workflow settings, the system message and the examples are its methods.
struct anatomyBuilder {
  std::string dir;  // the project folder
  javaSources src;
  ComponentView comp;
  std::set<std::string> names;
  // The component's object of the hand-written overlay, absent when there is none; replaced
  // by its cleaned form before anything is derived from the code.
  std::shared_ptr<const nlohmann::json> hand;
  // Event type name → record name, over the whole project.
  std::map<std::string, std::string> events;
  // Whether the overlay file was read and parsed as an object, and its "commit" text.
  bool hasFile = false;
  std::string commit;
  // The configuration without "#" comments, and flattened; set by the build.
  std::string conf;
  std::map<std::string, std::string> flat;

  // The comment-free text of the class's file; empty when it has none.
  std::string text(std::string_view cls) const;
  // A text of the cleaned overlay entry; empty when absent or not a text.
  std::string handString(const std::string& key) const;
  // Whether the text is an event type name of the project.
  bool known(const std::string& type) const;
  // The value with every call pair removed that names no method of a known component's file;
  // a value that is not a list comes back unchanged.
  nlohmann::json calls(const nlohmann::json& value) const;

  // Whether the class's file holds a blank, the method's name and "(" in a row.
  bool hasMethod(std::string_view cls, std::string_view method) const;
  // Whether the project declares the type (a nested type counts when its outer type does).
  bool typeKnown(const std::string& name) const;
  // The overlay with only what the component's kind admits and the code bears out; an empty
  // object when there is no overlay. The overlay itself is left as it was.
  nlohmann::json relations() const;
  // The lines of an agent's system message, resolved through literals and String constants;
  // nothing when the message cannot be read.
  std::optional<std::vector<std::string>> systemMessage(std::string_view source) const;
  // The text a String expression stands for, reading constants in `context` or in the file of
  // the class that qualifies them; nothing when any part cannot be resolved.
  std::optional<std::string> stringValue(std::string_view context, std::string_view expr, int depth) const;
  std::optional<std::string> constantString(std::string_view context, std::string_view name, int depth) const;
  // Keeps the anatomy's hand-written example in step with what the code shows, by kind.
  void checkExample(nlohmann::json& anatomy) const;
};

// Of a table keyed by relative path: `preferred` when the table has it, else the first path in
// sorted order holding "/domain/", else the first path. The table must not be empty.
template <typename T>
std::string firstRel(const std::map<std::string, T>& table, const std::string& preferred) {
  if (table.count(preferred) != 0) return preferred;
  for (const auto& [rel, value] : table) {
    if (("/" + rel).find("/domain/") != std::string::npos) return rel;
  }
  return table.begin()->first;
}

// The configuration text flattened: dotted key → value, blocks opened by "name {" lines, the
// first value of a key standing, values beginning "${" left out.
std::map<std::string, std::string> flatConf(std::string_view text);

// The words never taken as a called method's name.
const std::set<std::string>& javaKeywords();
// The type names taken as known without a declaration in the project.
const std::set<std::string>& javaBuiltins();
// The overlay keys each component kind keeps, in order.
const std::map<std::string, std::vector<std::string>>& relationKeys();

}  // namespace vexa::companion::specify::design
