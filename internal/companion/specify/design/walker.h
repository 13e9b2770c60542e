// What a component's code does, read from method bodies: the walker that follows calls from one
// body through the project's files and records transitions, chained "with" calls, constructions
// and calls of other components; and the readers of the events a command persists and of the
// arms of an arrow-form switch.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/companion/specify/design/sources.h"

namespace vexa::companion::specify::design {

// What the walker met: "to" (a transition, `a` the step method), "end", "pause", "with" (`a` the
// chained method), "new" (`a` the class as written) or "call" (`a` the component, `b` its
// method, `with` the class of the argument the call is invoked with).
struct token {
  std::string kind, a, b, with;
  bool operator==(const token&) const = default;
};

// One walk from one starting body; bodies are followed at most seven calls deep and every
// method once per argument count.
struct walker {
  explicit walker(anatomyBuilder& b) : builder(b) {}
  anatomyBuilder& builder;
  std::set<std::string> seen;
  std::vector<token> tokens;

  // Appends the tokens of `body`, a method of the file `path` taking `params`; callers start
  // at depth 0 with empty parameters.
  void walk(const std::string& path, std::string_view body, std::string_view params, int depth);
  // Walks every declaration of the method in the file that takes `count` arguments (-1: any).
  void follow(const std::string& path, const std::string& name, int count, int depth);
};

// The distinct [component, method] pairs of the "call" tokens, in the order first met.
std::vector<std::pair<std::string, std::string>> pairs(const std::vector<token>& tokens);

// The position of the first `c` outside any bracket and literal; -1 when there is none.
std::ptrdiff_t topLevel(std::string_view text, char c);
// The argument expressions of a persist call, trimmed, with collection wrappers opened.
std::vector<std::string> persistArgs(std::string_view args);
// The simple class names of the events an expression can stand for, first found first.
std::vector<std::string> eventRecords(std::string_view expr, std::string_view body, int depth);
// Whether the body assigns the plain name anywhere.
bool assigned(std::string_view name, std::string_view body);

struct persistedEvents {
  std::vector<std::string> events;
  bool alternatives = false;  // the command persists one of several alternatives
};
// The events persisted by literal-blanked bodies: a command's own body first, then the
// same-file methods it calls, nearer first.
persistedEvents persisted(const std::vector<std::string>& bodies);

// One arm of an arrow-form switch: the simple type names its labels name, its body (a block
// with braces, or a statement with its ";"), and whether it is the default arm.
struct arm {
  std::vector<std::string> types;
  std::string body;
  bool deflt = false;
  bool operator==(const arm&) const = default;
};
// The arms of the body's first switch; none when it has no switch or a colon-form one.
std::vector<arm> switchArms(std::string_view body);

}  // namespace vexa::companion::specify::design
