// Escaping for URL paths and query strings, and query strings as key/value lists.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::url {

// Query values: one key may hold several values, kept in the order they were added.
using Values = std::multimap<std::string, std::string>;

// Escapes `s` for use as one path segment ("a b/c" → "a%20b%2Fc").
std::string PathEscape(std::string_view s);
// Undoes PathEscape; "+" stays a plus. Error: `invalid URL escape "%zz"`.
Result<std::string> PathUnescape(std::string_view s);
// Escapes `s` for use as a query key or value: space becomes "+", every reserved character
// is escaped.
std::string QueryEscape(std::string_view s);
// Undoes QueryEscape; "+" becomes a space. Error: `invalid URL escape "%zz"`.
Result<std::string> QueryUnescape(std::string_view s);

// "a=1&b=x+y", keys sorted, the values of one key in their order.
std::string EncodeQuery(const Values& values);
// Reads "a=1&b=2&a=3". Empty pairs are skipped; a pair without "=" has an empty value. The
// first bad pair fails the whole query: a bad escape, or ";" which is not a separator.
Result<Values> ParseQuery(std::string_view query);
// Like ParseQuery, but keeps the good pairs and drops the bad ones.
Values ParseQueryLenient(std::string_view query);

}  // namespace vexa::url
