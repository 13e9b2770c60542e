// The text of a service's error answer, and the hints for what users cannot tell from the
// answer alone: a development token sent to a real service, a service deployed without token
// checking, a service that is not running.
#pragma once

#include <string>
#include <string_view>

#include "internal/httpx/http.h"

namespace vexa::optimize::cause {

// "the service", or "the NAME service".
std::string ServiceNamed(std::string_view service);

// The message of an error answer: the not-running sentence for a 503 "no healthy upstream",
// the `message` of a coded JSON body, any other body whole, or "request failed with status
// %d (at %s)" for an empty one.
std::string Message(std::string_view service, int status, std::string_view body,
                    std::string_view url);
// The short cause code of a coded body ({"error": code, "message": text}); "" otherwise.
std::string Code(std::string_view body);
bool NotRunning(int status, std::string_view body);

// The hint a development token gets on 401 and 403.
inline constexpr std::string_view kDevTokenHint =
    "the CLI sent a local development token, which only a service running in dev mode accepts; "
    "log in with `vexa auth login`, or set VEXA_ACCESS_TOKEN or VEXA_TOKEN";

// The hints below an error answer, joined by line feeds; "" for none. `dev_token`: the token
// sent was the development token; `sent`: the request's header fields.
std::string Hint(bool dev_token, int status, const httpx::Header& sent, std::string_view service,
                 std::string_view body);

}  // namespace vexa::optimize::cause
