// The "browser" toolset: one headless browser with one page, shared by every call of the
// server, to open a page, capture it, read its text, click, fill in fields and evaluate
// scripts.
#pragma once

#include <string>
#include <vector>

#include "internal/base/result.h"
#include "internal/mcp/mcp.h"

namespace vexa::mcp::tools {

// The seven browser tools, in catalogue order.
std::vector<Tool> BrowserTools();
// Ends the shared browser when one runs; `mcp serve` calls it once serving ends.
void CloseBrowser();

namespace browser_impl {
// The browser program to start: CHROME_PATH when set (which must name a file), else the first
// usual name found on PATH; "" when there is none.
Result<std::string> FindChrome();
// `text` cut to its first `limit` bytes on a character boundary, marked as cut.
std::string CutSnapshot(const std::string& text, size_t limit);
}  // namespace browser_impl

}  // namespace vexa::mcp::tools
