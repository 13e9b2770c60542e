// Markdown reference pages generated from the command definitions: one page per available
// command, with synopsis, usage, examples, options and links to related commands.
#pragma once

#include <functional>
#include <string>

#include "internal/base/result.h"
#include "internal/cli/command.h"

namespace vexa::cli {

// Turns the name of a page file ("vexa_projects.md") into the link written on other pages.
using LinkHandler = std::function<std::string(const std::string& page)>;
// Text put before a page, given the page's path.
using FilePrepender = std::function<std::string(const std::string& path)>;

// The page of one command.
std::string GenMarkdown(Command& cmd, const LinkHandler& link);

// Writes the pages of `cmd` and every available command below it into `dir` (hidden and
// deprecated commands, the help command and help topics left out), named after the command
// path with blanks turned into underscores and ".md" appended. Children are written before
// their parent. Stops at the first error.
Result<void> GenMarkdownTree(Command& cmd, const std::string& dir, const FilePrepender& prepend,
                             const LinkHandler& link);

}  // namespace vexa::cli
