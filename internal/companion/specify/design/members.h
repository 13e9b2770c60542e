// The methods of every type a Java file declares, found by stepping through the text with a few
// lexical rules (white space, brackets, literals, statement ends) rather than by parsing it, and
// the per-file tables kept on the request's sources: methods by file and variable types by file.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/companion/specify/design/sources.h"

namespace vexa::companion::specify::design {

// The first position from `pos`, below `end`, that holds no blank, tab, CR or LF; `end` when
// there is none.
std::ptrdiff_t skipSpace(std::string_view text, std::ptrdiff_t pos, std::ptrdiff_t end);
// The position just after the first ";" at bracket depth zero or below from `pos`; `end` when
// none comes before it.
std::ptrdiff_t skipStatement(std::string_view text, std::ptrdiff_t pos, std::ptrdiff_t end);
// The text with the insides of its string and character literals blanked, its length kept, so
// that positions found in the result hold in the text.
std::string blankStrings(std::string_view text);
// The number of arguments of the list whose "(" stands at `pos`; -1 when it never closes.
int arity(std::string_view text, std::ptrdiff_t pos);

// Appends the methods declared in [start, end), the inside of a type body (or a whole file
// when `owner` is empty), to `list`.
void scanMembers(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t end, const std::string& owner,
                 std::vector<javaMethod>& list);
// Appends the methods of the body [start, end) of the type named `name` declared by `head`.
void scanType(std::string_view text, std::string_view head, std::ptrdiff_t start, std::ptrdiff_t end,
              const std::string& name, std::vector<javaMethod>& list);

// The methods of one file in text order, scanned once per sources.
const std::vector<javaMethod>& methodsOf(javaSources& src, const std::string& path);
// The methods of the file named `name` that declare a return type (constructors left out).
std::vector<javaMethod> methodsNamed(javaSources& src, const std::string& path, std::string_view name);
// The methods taking `count` parameters; all of them when the count is negative or none fits.
std::vector<javaMethod> overloads(const std::vector<javaMethod>& methods, int count);
// Variable name to project type for one file (fields, parameters and locals; the first
// declaration with a project type wins), computed once per sources.
const std::map<std::string, std::string>& fieldTypes(javaSources& src, const std::string& path);

}  // namespace vexa::companion::specify::design
