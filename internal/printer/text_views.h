// The text format: the dispatch from a result's type to its text view, the registry of column
// tables for lists, and the fallback for results nothing knows.
//
// Both registries are filled by explicit calls before any command runs (RegisterViews for this
// package's own views; the resource printers register theirs the same way), never by static
// initialisers, so their content does not depend on link order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "internal/base/result.h"
#include "internal/printer/output.h"
#include "internal/printer/text_printer.h"

namespace vexa::printer {

// A column table for one list type.
class rawTextFormatter {
 public:
  virtual ~rawTextFormatter() = default;
  virtual Result<void> RawWriteTo(const TextPrinter& tp, const Output& value) = 0;
};

// Keyed by the list type (Output::key(), such as "[]*pelmo.users.v1.UserToken").
using TextFormatterRegistry = std::map<std::string, std::shared_ptr<rawTextFormatter>, std::less<>>;
TextFormatterRegistry& textFormatters();
// Administrative tables; no printing path reads them.
TextFormatterRegistry& adminTextFormatters();
// Adds or replaces a table. A table may register itself again while it prints: the one being
// printed stays alive until it returns.
void storeTableFormatter(TextFormatterRegistry& registry, std::string key,
                         std::shared_ptr<rawTextFormatter> table);

// The keys of a message and of a list of messages ("*pelmo.projects.v1.Project"). They come
// from the constant name the generated header carries, so registering a view builds no
// descriptor.
template <class M>
std::string MessageKey() {
  return "*" + MessageName<M>();
}
template <class M>
std::string MessageListKey() {
  return "[]*" + MessageName<M>();
}

// A view of one result type, found by the result's exact type (Output::key()).
using TextView = std::function<Result<void>(const TextPrinter& tp, const Output& value)>;
// Adds or replaces the view of `key`.
void registerTextView(std::string key, TextView view);
// The view of type markers (one for all marker types).
void registerTypeMarkerView(TextView view);
// A view used instead of the plain one under --verbose.
void registerVerboseTextView(std::string key, TextView view);

// The text view of `value`: its registered view, else the marker view for a type marker, the
// result's own printing for a self-printing result, the text itself for a text, and the table
// registry for anything else.
Result<void> printText(const TextPrinter& tp, const Output& value);
// The verbose view where one is registered, else printText.
Result<void> printVerboseText(const TextPrinter& tp, const Output& value);
// The registered table of the value's type, or a warning and the value's default text.
Result<void> formatText(const TextPrinter& tp, const Output& value);

// Registers this package's own views (configuration, accounts, tokens, roles). Safe to call
// more than once; New calls it.
void RegisterViews();
// Registers the column tables of the administration schema's lists. Safe to call more than once;
// RegisterViews calls it.
void RegisterAdminTables();

}  // namespace vexa::printer
