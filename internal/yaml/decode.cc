// Typed reads and the strict record reader.
#include "internal/yaml/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/base64.h"
#include "internal/yaml/parse.h"
#include "internal/yaml/resolve.h"

namespace vexa::yaml {
namespace decode_impl {

// "line 3: cannot unmarshal !!str `abc` into int"
std::string TypeErrorText(const Node& n, std::string_view type_name) {
  std::string tag = n.Tag();
  std::string text = "line " + std::to_string(n.line()) + ": cannot unmarshal " + tag;
  if (tag != kSeqTag && tag != kMapTag) {
    std::string v = n.value();
    if (v.size() > 10) v = v.substr(0, 7) + "...";
    text += " `" + v + "`";
  }
  text += " into ";
  text += type_name;
  return text;
}

Error TypeError(const Node& n, std::string_view type_name) {
  return UnmarshalErrors({TypeErrorText(n, type_name)});
}

// The node to read: aliases followed. Reports whether it is null (or absent).
Node Target(const Node& node, bool* null) {
  Node n = node.Resolve();
  *null = !n || n.IsNull();
  return n;
}

// Decodes one UTF-8 character at s[i]; returns its length (1 for an invalid byte, cp = -1).
}  // namespace decode_impl

Error UnmarshalErrors(std::vector<std::string> errors) {
  std::string text = "yaml: unmarshal errors:";
  for (const auto& e : errors) text += "\n  " + e;
  auto detail = std::make_shared<UnmarshalErrorsDetail>();
  detail->errors = std::move(errors);
  return Error(std::move(text)).WithDetail(std::move(detail));
}

Error InFile(std::string_view path, const Error& err) {
  if (As<UnmarshalErrorsDetail>(err) == nullptr && As<SyntaxErrorDetail>(err) == nullptr) return err;
  return Errorf("%s: %w", path, err);
}

std::string QuoteKey(std::string_view s) { return vexa::Quote(s); }

std::vector<std::string> DuplicateKeyErrors(const Node& mapping) {
  std::vector<std::string> out;
  Node m = mapping.Resolve();
  if (!m.IsMapping()) return out;
  // One pass with the first place of every key: each repeat is reported once, against the
  // key's first definition, so a mapping of any size is checked in linear time.
  const auto& c = m.content();
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(c.size() / 2);
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (!c[i].IsScalar()) continue;
    auto [it, added] = first.emplace(c[i].value(), i);
    if (added) continue;
    out.push_back("line " + std::to_string(c[i].line()) + ": mapping key " +
                  QuoteKey(c[i].value()) + " already defined at line " +
                  std::to_string(c[it->second].line()));
  }
  return out;
}

Result<std::string> ReadString(const Node& node) {
  bool null;
  Node n = decode_impl::Target(node, &null);
  if (null) return std::string();
  if (!n.IsScalar()) return decode_impl::TypeError(n, "string");
  if (n.Tag() == kBinaryTag) {
    std::string bytes;
    if (!DecodeBase64(n.value(), &bytes)) {
      return Error("yaml: !!binary value contains invalid base64 data");
    }
    return bytes;
  }
  return n.value();
}

Result<bool> ReadBool(const Node& node) {
  bool null;
  Node n = decode_impl::Target(node, &null);
  if (null) return false;
  if (n.IsScalar()) {
    Resolved r = ResolveScalar(n.value(), n.Tag());
    if (r.type == Resolved::Type::kBool) return r.b;
    if (r.type == Resolved::Type::kString) {
      const std::string& v = n.value();
      if (v == "y" || v == "Y" || v == "yes" || v == "Yes" || v == "YES" || v == "on" ||
          v == "On" || v == "ON") {
        return true;
      }
      if (v == "n" || v == "N" || v == "no" || v == "No" || v == "NO" || v == "off" ||
          v == "Off" || v == "OFF") {
        return false;
      }
    }
  }
  return decode_impl::TypeError(n, "bool");
}

Result<int64_t> ReadInt(const Node& node, int bits, std::string_view type_name) {
  bool null;
  Node n = decode_impl::Target(node, &null);
  if (null) return int64_t{0};
  if (n.IsScalar()) {
    int64_t lo = bits >= 64 ? std::numeric_limits<int64_t>::min() : -(int64_t{1} << (bits - 1));
    int64_t hi = bits >= 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
    Resolved r = ResolveScalar(n.value(), n.Tag());
    if (r.type == Resolved::Type::kInt && r.i >= lo && r.i <= hi) return r.i;
    if (r.type == Resolved::Type::kFloat && !std::isnan(r.f) &&
        r.f >= static_cast<double>(lo) && r.f < static_cast<double>(hi) + 1.0) {
      return static_cast<int64_t>(r.f);
    }
  }
  return decode_impl::TypeError(n, type_name);
}

Result<double> ReadFloat(const Node& node, std::string_view type_name) {
  bool null;
  Node n = decode_impl::Target(node, &null);
  if (null) return 0.0;
  if (n.IsScalar()) {
    Resolved r = ResolveScalar(n.value(), n.Tag());
    if (r.type == Resolved::Type::kFloat) return r.f;
    if (r.type == Resolved::Type::kInt) return static_cast<double>(r.i);
    if (r.type == Resolved::Type::kUint) return static_cast<double>(r.u);
  }
  return decode_impl::TypeError(n, type_name);
}

Result<std::chrono::nanoseconds> ReadDuration(const Node& node, std::string_view type_name) {
  bool null;
  Node n = decode_impl::Target(node, &null);
  if (null) return std::chrono::nanoseconds(0);
  if (n.IsScalar() && n.Tag() == kStrTag) {
    auto d = vexa::ParseDuration(n.value());
    if (d.ok()) return *d;
  }
  return decode_impl::TypeError(n, type_name);
}

RecordReader::RecordReader(const Node& node, std::string type_name, bool known_fields)
    : node_(node.Resolve()), type_name_(std::move(type_name)), known_fields_(known_fields) {
  if (!node_ || node_.IsNull()) return;
  if (!node_.IsMapping()) {
    not_mapping_ = true;
    Add(node_.line(), decode_impl::TypeErrorText(node_, type_name_));
    return;
  }
  for (auto& e : DuplicateKeyErrors(node_)) errors_.push_back({0, std::move(e)});
  auto pairs = MergedPairs(node_);
  if (!pairs.ok()) {
    Add(node_.line(), pairs.error().message());
    return;
  }
  pairs_ = std::move(pairs).value();
  used_.assign(pairs_.size(), false);
  // Every key's last pair, and from each pair the one before it with the same key: a field is
  // found without going through all the pairs, however many there are.
  last_.reserve(pairs_.size());
  earlier_.assign(pairs_.size(), kNone);
  for (size_t i = 0; i < pairs_.size(); ++i) {
    Node k = pairs_[i].key.Resolve();
    if (!k.IsScalar()) continue;
    auto [it, added] = last_.emplace(k.value(), i);
    if (!added) {
      earlier_[i] = it->second;
      it->second = i;
    }
  }
}

void RecordReader::Add(int line, std::string text) { errors_.push_back({line, std::move(text)}); }

Node RecordReader::Field(std::string_view key) {
  auto it = last_.find(key);
  if (it == last_.end()) return Node();
  for (size_t i = it->second; i != kNone; i = earlier_[i]) used_[i] = true;
  return pairs_[it->second].value;  // the last one wins, as for any later duplicate
}

void RecordReader::Known(std::string_view key) { (void)Field(key); }

void RecordReader::AddError(std::string entry) {
  int line = 0;
  std::sscanf(entry.c_str(), "line %d:", &line);
  Add(line, std::move(entry));
}

void RecordReader::AddErrors(const Error& err) {
  if (const auto* d = As<UnmarshalErrorsDetail>(err)) {
    for (const auto& e : d->errors) AddError(e);
  } else {
    Add(0, err.message());
  }
}

void RecordReader::String(std::string_view key, std::string* out) {
  Node v = Field(key);
  if (!v) return;
  auto r = ReadString(v);
  if (r.ok()) {
    *out = std::move(r).value();
  } else {
    AddErrors(r.error());
  }
}

void RecordReader::Bool(std::string_view key, bool* out) {
  Node v = Field(key);
  if (!v) return;
  auto r = ReadBool(v);
  if (r.ok()) {
    *out = *r;
  } else {
    AddErrors(r.error());
  }
}

void RecordReader::Int(std::string_view key, int64_t* out, int bits, std::string_view type) {
  Node v = Field(key);
  if (!v) return;
  auto r = ReadInt(v, bits, type);
  if (r.ok()) {
    *out = *r;
  } else {
    AddErrors(r.error());
  }
}

void RecordReader::Int32(std::string_view key, int32_t* out) {
  int64_t v = *out;
  Node n = Field(key);
  if (!n) return;
  auto r = ReadInt(n, 32, "int32");
  if (r.ok()) {
    v = *r;
    *out = static_cast<int32_t>(v);
  } else {
    AddErrors(r.error());
  }
}

void RecordReader::Float(std::string_view key, double* out) {
  Node v = Field(key);
  if (!v) return;
  auto r = ReadFloat(v);
  if (r.ok()) {
    *out = *r;
  } else {
    AddErrors(r.error());
  }
}

void RecordReader::Duration(std::string_view key, std::chrono::nanoseconds* out) {
  Node v = Field(key);
  if (!v) return;
  auto r = ReadDuration(v);
  if (r.ok()) {
    *out = *r;
  } else {
    AddErrors(r.error());
  }
}

void RecordReader::StringMap(std::string_view key, std::map<std::string, std::string>* out) {
  Node v = Field(key);
  if (!v) return;
  Node m = v.Resolve();
  if (m.IsNull()) {
    out->clear();
    return;
  }
  if (!m.IsMapping()) {
    Add(m.line(), decode_impl::TypeErrorText(m, "map[string]string"));
    return;
  }
  for (auto& e : DuplicateKeyErrors(m)) Add(0, std::move(e));
  auto pairs = MergedPairs(m);
  if (!pairs.ok()) {
    Add(m.line(), pairs.error().message());
    return;
  }
  for (const auto& p : *pairs) {
    auto k = ReadString(p.key);
    auto val = ReadString(p.value);
    if (!k.ok()) {
      AddErrors(k.error());
    } else if (!val.ok()) {
      AddErrors(val.error());
    } else {
      (*out)[*k] = *val;
    }
  }
}

Node RecordReader::SequenceField(std::string_view key, std::string_view type_name) {
  Node v = Field(key).Resolve();
  if (!v) return Node();
  if (v.IsNull()) return Seq();
  if (!v.IsSequence()) {
    Add(v.line(), decode_impl::TypeErrorText(v, type_name));
    return Node();
  }
  return v;
}

void RecordReader::StringList(std::string_view key, std::vector<std::string>* out) {
  List(key, "[]string", out, [](const Node& item, std::string* s) -> Result<void> {
    VEXA_TRY(*s, ReadString(item));
    return Ok();
  });
}

Result<void> RecordReader::Finish() {
  if (known_fields_) {
    for (size_t i = 0; i < pairs_.size(); ++i) {
      if (used_[i]) continue;
      Node k = pairs_[i].key.Resolve();
      Add(k.line(), "line " + std::to_string(k.line()) + ": field " + k.value() +
                        " not found in type " + type_name_);
    }
    std::fill(used_.begin(), used_.end(), true);
  }
  if (errors_.empty()) return Ok();
  // Duplicate keys first (line 0 entries keep their place), then everything else in the order
  // of the document.
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const Entry& a, const Entry& b) { return a.line < b.line; });
  std::vector<std::string> texts;
  for (auto& e : errors_) texts.push_back(e.text);
  errors_.clear();
  return UnmarshalErrors(std::move(texts));
}

}  // namespace vexa::yaml
