// Text templates in the language users already write for `-o go-template=` and log formats:
// actions in double braces, field access by member name, pipelines, variables, if/with/range,
// define/template/block, and the usual built-in functions.
//
//   FuncMap funcs;
//   funcs.Add("bold", {ArgType::kString}, Bold);
//   VEXA_TRY(auto t, Template::Parse("print", text, funcs));   // parse once
//   VEXA_CHECK(t.Execute(out, Value::MakeRecord(...)));        // execute many times
//
// Errors read as the original language's do ("template: print:1:2: executing "print" at
// <.Foo>: can't evaluate field Foo in type ..."), and output written before an execution
// error is kept. A parsed Template is immutable and may be executed from several threads.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/template/value.h"

namespace vexa::tmpl {

namespace ast {
struct TreeSet;
}

class Template {
 public:
  // Parses `text` as the template `name`; templates it `define`s or declares by `block` become
  // reachable by their names. `funcs` adds to (and may replace) the built-in functions; a call
  // of a name in neither fails the parse.
  static Result<Template> Parse(std::string name, std::string_view text, const FuncMap& funcs = {});

  // Appends the output for `data` to `out`. On error, what was produced so far stays in `out`.
  Result<void> Execute(std::string& out, const Value& data) const;
  // Writes the output to `out`; what was produced before an error is written as well.
  Result<void> Execute(std::FILE* out, const Value& data) const;
  // Executes the associated template `name` instead of the main one.
  Result<void> ExecuteTemplate(std::string& out, std::string_view name, const Value& data) const;

  const std::string& name() const { return name_; }
  // Whether a template of this name was defined (the main one included).
  bool Has(std::string_view name) const;

 private:
  Template(std::shared_ptr<const ast::TreeSet> set, std::string name)
      : set_(std::move(set)), name_(std::move(name)) {}
  std::shared_ptr<const ast::TreeSet> set_;
  std::string name_;
};

}  // namespace vexa::tmpl
