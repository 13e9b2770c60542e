// The program's JSON output: a streaming writer with one fixed form for escapes, number texts
// and indentation, so that every command, reply and file writes JSON alike and scripts that
// compare output see stable text.
//
//   json::Writer w({.indent = 2});
//   w.BeginObject().Key("name").String(name).Key("count").Int(n).EndObject();
//   VEXA_TRY(std::string text, w.Finish());
//
// Members come out in the order they are written. Mistakes (NaN, a key outside an object,
// unbalanced containers, invalid raw JSON) never abort: the first one is kept and Finish()
// returns it; later calls are ignored.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"

namespace vexa::json {

struct WriteOptions {
  // Spaces per nesting level; 0 writes the document on one line without any spaces.
  int indent = 0;
  // Writes <, > and & inside strings as \u003c, \u003e and \u0026, so the text can be
  // embedded in HTML safely. Some replies switch it off.
  bool escape_html = true;
  // Writes backspace and form feed as \b and \f instead of \u0008 and \u000c. Canonical forms
  // that other programs hash or sign ask for the short escapes; everything else keeps the long
  // ones. Raw values keep their strings as they were given.
  bool short_escapes = false;
};

// Two-space indentation, the program's pretty output.
inline WriteOptions Pretty() { return WriteOptions{.indent = 2}; }
// One line, no spaces.
inline WriteOptions Compact() { return WriteOptions{}; }

class Writer {
 public:
  explicit Writer(WriteOptions opts = {});

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The next member's name; only inside an object, before each value.
  Writer& Key(std::string_view name);

  Writer& String(std::string_view s);
  Writer& Int(int64_t v);
  Writer& Uint(uint64_t v);
  // Shortest text that reads back as the same number; NaN and infinities are errors.
  Writer& Double(double v);
  // Like Double, with the shortest text for a 32-bit float.
  Writer& Float(float v);
  Writer& Bool(bool v);
  Writer& Null();
  // A number given as its literal text (kept as it is after checking it is a JSON number).
  Writer& Number(std::string_view literal);
  // An already encoded JSON value: checked, then laid out like the rest of the document
  // (strings and numbers kept as they are, except for the HTML escapes).
  Writer& Raw(std::string_view json);

  // The document, or the first mistake. Resets the writer for another document.
  Result<std::string> Finish();

  // Records a mistake found by the caller (a value it cannot encode); the first one wins.
  void SetError(Error e) {
    if (!err_) err_ = std::move(e);
  }

  bool ok() const { return !err_.has_value(); }
  const std::optional<Error>& error() const { return err_; }
  // The text written so far.
  const std::string& buffer() const { return out_; }

 private:
  friend class RawReader;
  struct Frame {
    bool object;
    int count = 0;
    bool has_key = false;
  };
  bool BeforeValue();
  void NewLine();
  void Fail(std::string text);
  void KeyEncoded(std::string_view encoded);

  WriteOptions opts_;
  std::string out_;
  std::vector<Frame> stack_;
  bool top_written_ = false;
  std::optional<Error> err_;
};

// `s` as a JSON string, quotes included.
std::string EncodeString(std::string_view s, bool escape_html = true, bool short_escapes = false);
// The text Writer::Double writes; an error for NaN and infinities.
Result<std::string> FormatDouble(double v);
Result<std::string> FormatFloat(float v);

// Writes a map as an object with its keys in byte order (the order maps are printed in);
// `write_value(w, value)` writes each value.
template <typename Map, typename F>
void WriteSortedObject(Writer& w, const Map& m, F&& write_value) {
  std::vector<typename Map::const_iterator> entries;
  entries.reserve(m.size());
  for (auto it = m.begin(); it != m.end(); ++it) entries.push_back(it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::string_view(a->first) < std::string_view(b->first);
  });
  w.BeginObject();
  for (const auto& it : entries) {
    w.Key(it->first);
    write_value(w, it->second);
  }
  w.EndObject();
}

}  // namespace vexa::json
