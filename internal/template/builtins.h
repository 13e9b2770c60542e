// The built-in template functions that need no access to the executor (everything but and,
// or and call). Internal to the template library.
#pragma once

#include <span>
#include <string>

#include "internal/base/result.h"
#include "internal/template/ast.h"
#include "internal/template/value.h"

namespace vexa::tmpl::builtins {

// Runs built-in `b` on arguments already checked for count; the error is the function's own
// text ("index out of range: 5"), to which the executor adds "error calling NAME: ".
Result<Value> Call(ast::Builtin b, std::span<const Value> args);

// Go-style equality used by eq and ne (errors for incomparable kinds).
Result<bool> Equal(const Value& a, std::span<const Value> others);

// The escapers behind html, js and urlquery.
std::string HTMLEscape(std::string_view s);
std::string JSEscape(std::string_view s);
std::string QueryEscape(std::string_view s);

}  // namespace vexa::tmpl::builtins
