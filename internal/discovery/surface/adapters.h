// The adapter table of the surface analysis and the extract functions of its rows: each takes
// a file's path relative to the root ("/" separators) and its text, and returns the elements it
// declares, never failing. An element of kind "gap" reports something unreadable; Surface turns
// it into a gaps line. Exposed for the tests and for the neighbours that read one row.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/discovery/model/source.h"

namespace vexa::discovery::surface {

using model::Element;

struct Adapter {
  std::string ecosystem;
  std::function<bool(const std::string& root)> detect;  // may be unset
  std::vector<std::string> exts;                        // lower case, with the dot
  std::function<std::vector<Element>(const std::string& rel, std::string_view text)> extract;
  bool routes = false;
};

// The table, in reading order; a fresh copy at each call.
std::vector<Adapter> adapters();

std::vector<Element> extractPython(const std::string& rel, std::string_view text);
std::vector<Element> extractGo(const std::string& rel, std::string_view text);
std::vector<Element> extractNode(const std::string& rel, std::string_view text);
// The file-based route of a route file in an api folder under a pages or app folder.
std::vector<Element> nextRoute(const std::string& rel);

std::vector<Element> extractDotnet(const std::string& rel, std::string_view text);
// The C# text with its comments blanked (line feeds kept); string literals stay as written.
std::string stripCSharpComments(std::string_view text);
// JSON with comments blanked and trailing commas dropped, of the same length.
std::string blankJSONC(std::string_view text);
// "/" + the prefix without its outer "/", joined to the path without its outer "/".
std::string dotnetJoinRoute(std::string_view prefix, std::string_view path);

std::vector<Element> extractJava(const std::string& rel, std::string_view text);

std::vector<Element> extractSQL(const std::string& rel, std::string_view text);
// The text with comments, and unless `keep_strings` string literals and dollar-quoted bodies,
// replaced by spaces; line feeds and carriage returns stay, so offsets and lines are the file's.
std::string blankSQL(std::string_view text, bool keep_strings);
// Whether a Liquibase attribute value means true.
bool isTrue(std::string_view value);

// Compiles every fixed pattern of the adapters; the names of those that do not compile.
std::vector<std::string> BrokenPatterns();

}  // namespace vexa::discovery::surface
