// Who the local console serves: requests from this machine, pages opened at a local address,
// origins that may call it, and addresses that stay on this machine when dialled. The
// predicates never fail; whatever cannot be parsed is simply not local.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"
#include "internal/httpx/http.h"

namespace vexa::localhttp {

// A loopback name ("localhost", a name under ".localhost", one trailing dot allowed) or a
// loopback address (127.0.0.0/8, ::1, or an IPv4-mapped loopback).
bool IsLoopbackHost(std::string_view host);
// Stricter: only "localhost" (any case) or a loopback address, as a dialler resolves it.
bool DialsLoopback(std::string_view host);
// True when the URL's host name dials loopback.
bool IsLoopbackURL(std::string_view address);
// True when the page was opened at a local address (the request's Host without port).
bool OpenedLocally(std::string_view host);
// True when the request's peer is on this machine.
bool FromThisMachine(const httpx::Request& r);
// True for a cross-site browser request whose origin is not a loopback one.
bool CrossSite(const httpx::Request& r);
// True when a page of `origin` may call the console answering at `host`.
bool AllowedOrigin(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed);
// True for an allowed origin or the console's own origin.
bool ConsoleOrigin(std::string_view origin, std::string_view host,
                   const std::vector<std::string>& allowed);
// The normalised origin ("scheme://host[:port]", default ports dropped), or an error.
Result<std::string> ParseOrigin(std::string_view text);

// Whether something at host:port accepts a TCP connection within `limit` (every address the
// host resolves to tried in turn, all within the one limit). Nothing is sent; the connection
// is closed at once.
bool Accepts(const std::string& host, const std::string& port, std::chrono::milliseconds limit);

// IP helpers shared with the other loopback checks.
bool IsLoopbackIP(std::string_view text);
bool IsUnspecifiedIP(std::string_view text);

}  // namespace vexa::localhttp
