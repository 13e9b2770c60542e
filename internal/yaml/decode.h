// Typed reads of nodes and the strict mapping-to-record reader.
//
// Decoding problems are collected rather than returned at the first one, and reported
// together in the wording users know from other YAML tools:
//   yaml: unmarshal errors:
//     line 3: mapping key "name" already defined at line 1
//     line 4: field colour not found in type config.Settings
// Each entry is also available alone through UnmarshalErrorsDetail.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/result.h"
#include "internal/yaml/node.h"

namespace vexa::yaml {

struct UnmarshalErrorsDetail : ErrorDetail {
  std::vector<std::string> errors;  // "line 3: ..." each
};
// "yaml: unmarshal errors:\n  <e1>\n  <e2>" carrying the entries.
Error UnmarshalErrors(std::vector<std::string> errors);

// Typed reads of a single node (aliases followed). A null node reads as the zero value. A
// node of the wrong type fails with one entry "line N: cannot unmarshal !!str `abc` into int"
// (the value shortened to 7 characters and "..." past 10).
//
// String: any scalar gives its text ("8080" for 8080). Bool: true/True/TRUE/false/...; a
// string node also accepts the older words y/yes/on/n/no/off in their usual cases. Int:
// integers in range, and floats truncated toward zero. Float: integers and floats. Duration:
// a string such as "1h30m", "250ms", "-1.5s" or "0".
Result<std::string> ReadString(const Node& node);
Result<bool> ReadBool(const Node& node);
Result<int64_t> ReadInt(const Node& node, int bits = 64, std::string_view type_name = "int");
Result<double> ReadFloat(const Node& node, std::string_view type_name = "float64");
Result<std::chrono::nanoseconds> ReadDuration(const Node& node,
                                              std::string_view type_name = "time.Duration");

// Names the file an error of the YAML layer came from (text that does not read, values that
// do not fit): "path: yaml: line 2: ...". Other errors come back unchanged, so a caller can
// pass every error of reading a file through it.
Error InFile(std::string_view path, const Error& err);

// The double-quoted, escaped form of a key in messages ("a\tb" -> "\"a\\tb\"").
std::string QuoteKey(std::string_view s);

// Entries for every key of `mapping` (own pairs) that repeats an earlier key:
// "line 5: mapping key \"x\" already defined at line 2".
std::vector<std::string> DuplicateKeyErrors(const Node& mapping);

// Reads a mapping into a record, field by field, over the record's current values: a key
// that is not there leaves the field as it is, a null value resets it to its zero value.
//
//   yaml::RecordReader r(root, "config.SystemConfig", /*known_fields=*/true);
//   r.String("context-url", &cfg.context_url);
//   ...
//   VEXA_CHECK(r.Finish());
//
// Duplicate keys are always refused. With `known_fields`, keys no field asked for are refused
// with "field x not found in type T". An absent or null node reads as an empty mapping;
// anything else that is not a mapping is refused.
class RecordReader {
 public:
  RecordReader(const Node& node, std::string type_name, bool known_fields);

  // The value node of `key` (absent when the key is not there); marks the key as a field.
  Node Field(std::string_view key);

  void String(std::string_view key, std::string* out);
  void Bool(std::string_view key, bool* out);
  void Int(std::string_view key, int64_t* out, int bits = 64, std::string_view type = "int");
  void Int32(std::string_view key, int32_t* out);
  void Float(std::string_view key, double* out);
  void Duration(std::string_view key, std::chrono::nanoseconds* out);
  // A mapping of texts (a null value or an absent key leaves/clears as for other fields).
  void StringMap(std::string_view key, std::map<std::string, std::string>* out);
  // A sequence of texts ("[]string").
  void StringList(std::string_view key, std::vector<std::string>* out);
  // A sequence read item by item: `read_item(item_node, &item)` (aliases followed) returns a
  // Result<void> whose errors are added, and every item is kept. An absent key leaves the
  // list as it is, a null value empties it, anything but a sequence is refused as not
  // fitting `type_name` ("[]config.contextConfig").
  template <typename T, typename F>
  void List(std::string_view key, std::string_view type_name, std::vector<T>* out,
            F&& read_item) {
    Node seq = SequenceField(key, type_name);
    if (!seq) return;
    out->clear();
    for (size_t i = 0; i < seq.size(); ++i) {
      T item{};
      auto r = read_item(seq[i].Resolve(), &item);
      if (!r.ok()) AddErrors(r.error());
      out->push_back(std::move(item));
    }
  }
  // The sequence List reads: absent when the key is not there or the value is no sequence
  // (an error added), an empty sequence for a null value.
  Node SequenceField(std::string_view key, std::string_view type_name);
  // Marks keys as known without reading them (fields decoded by other means).
  void Known(std::string_view key);

  // Adds errors found by the caller (nested records, own checks), in "line N: ..." form or
  // taken from an error that carries UnmarshalErrorsDetail.
  void AddError(std::string entry);
  void AddErrors(const Error& err);

  bool ok() const { return errors_.empty() && !not_mapping_; }
  // All problems found, as one error; Ok when there were none.
  Result<void> Finish();

 private:
  struct Entry {
    int line;
    std::string text;
  };
  void Add(int line, std::string text);

  Node node_;
  std::string type_name_;
  bool known_fields_;
  bool not_mapping_ = false;
  static constexpr size_t kNone = static_cast<size_t>(-1);
  std::vector<Pair> pairs_;
  std::vector<bool> used_;
  std::unordered_map<std::string_view, size_t> last_;  // key -> its last pair
  std::vector<size_t> earlier_;  // pair -> the previous pair with its key, or kNone
  std::vector<Entry> errors_;
};

}  // namespace vexa::yaml
