// The console page: files under "/assets/" from the unpacked page folder, and "index.html" for
// every other path, so that the page's own client-side routes survive a reload. Only GET and
// HEAD are answered; any other method gets the plain 404.
#pragma once

#include <string>

#include "internal/console/router.h"

namespace vexa::console {

// The page handler over the folder `dir`.
Handler SpaHandler(std::string dir);

// Serves one file the way browsers expect: content type from the extension, Last-Modified
// with If-Modified-Since, single byte ranges, a redirect of ".../index.html" to its folder,
// and a plain listing for a folder.
void ServeFile(httpx::ResponseWriter& w, const httpx::Request& r, const std::string& path);

// The content type of a file name's extension, "" when unknown.
std::string ContentTypeByExtension(const std::string& name);

}  // namespace vexa::console
