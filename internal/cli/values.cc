// The built-in flag value types and the text rules they share: the boolean and integer forms
// users type, and the one-record CSV reading and writing of list flags.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/cli/flags.h"
#include "internal/cli/texts.h"

namespace vexa::cli {

Result<bool> ParseBoolText(std::string_view t) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") return true;
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
    return false;
  }
  return texts::InvalidBool(t);
}

namespace values {

// Integers in the forms users type: decimal, 0x hexadecimal, 0o or leading-0 octal, 0b binary,
// with an optional sign and underscores between digits after a base prefix.
Result<int64_t> ParseIntText(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return texts::InvalidInt(text);
  int base = 10;
  bool prefixed = false;
  if (s.size() > 1 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'x') base = 16, s.remove_prefix(2), prefixed = true;
    else if (p == 'o') base = 8, s.remove_prefix(2), prefixed = true;
    else if (p == 'b') base = 2, s.remove_prefix(2), prefixed = true;
    else base = 8, s.remove_prefix(1), prefixed = true;
  }
  if (s.empty()) return texts::InvalidInt(text);
  // Underscores may stand between digits, or between a base prefix and a digit.
  unsigned __int128 acc = 0;
  bool underscore_ok = prefixed;
  bool last_underscore = false;
  bool any_digit = false;
  for (char c : s) {
    if (c == '_') {
      if (!underscore_ok) return texts::InvalidInt(text);
      underscore_ok = false;
      last_underscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'z') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z') d = c - 'A' + 10;
    else return texts::InvalidInt(text);
    if (d >= base) return texts::InvalidInt(text);
    acc = acc * base + d;
    if (acc > (static_cast<unsigned __int128>(INT64_MAX) + 1)) return texts::IntOutOfRange(text);
    underscore_ok = true;
    last_underscore = false;
    any_digit = true;
  }
  if (!any_digit || last_underscore) {
    return texts::InvalidInt(text);
  }
  if (!negative && acc > static_cast<unsigned __int128>(INT64_MAX)) {
    return texts::IntOutOfRange(text);
  }
  return negative ? static_cast<int64_t>(-static_cast<__int128>(acc)) : static_cast<int64_t>(acc);
}

class StringValue : public TypedValue<std::string> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    *target_ = std::string(t);
    return Ok();
  }
  std::string String() const override { return *target_; }
  const char* Type() const override { return "string"; }
};

class BoolValue : public TypedValue<bool> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    VEXA_TRY(bool v, ParseBoolText(t));
    *target_ = v;
    return Ok();
  }
  std::string String() const override { return *target_ ? "true" : "false"; }
  const char* Type() const override { return "bool"; }
};

class IntValue : public TypedValue<int> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    VEXA_TRY(int64_t v, ParseIntText(t));
    if (v < INT_MIN || v > INT_MAX) return texts::IntOutOfRange(t);
    *target_ = static_cast<int>(v);
    return Ok();
  }
  std::string String() const override { return std::to_string(*target_); }
  const char* Type() const override { return "int"; }
};

// Unsigned: a sign is refused, as the number can never be negative.
class Uint32Value : public TypedValue<uint32_t> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) return texts::InvalidInt(t);
    VEXA_TRY(int64_t v, ParseIntText(t));
    if (v > static_cast<int64_t>(UINT32_MAX)) return texts::IntOutOfRange(t);
    *target_ = static_cast<uint32_t>(v);
    return Ok();
  }
  std::string String() const override { return std::to_string(*target_); }
  const char* Type() const override { return "uint32"; }
};

class Int64Value : public TypedValue<int64_t> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    VEXA_TRY(int64_t v, ParseIntText(t));
    *target_ = v;
    return Ok();
  }
  std::string String() const override { return std::to_string(*target_); }
  const char* Type() const override { return "int64"; }
};

// Decimal numbers only, read without regard to the locale. NaN and infinities are refused: no
// option of this program means anything by them, and they would reach a service as garbage.
Result<double> ParseFloatText(std::string_view text) {
  std::string_view s = text;
  bool plus = !s.empty() && s[0] == '+';
  if (plus) s.remove_prefix(1);
  if (s.empty() || s[0] == '+' || (plus && s[0] == '-')) return texts::InvalidFloat(text);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) return texts::FloatOutOfRange(text);
  if (ec != std::errc() || end != s.data() + s.size()) return texts::InvalidFloat(text);
  if (!std::isfinite(v)) return texts::FloatNotFinite(text);
  return v;
}

class Float64Value : public TypedValue<double> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    VEXA_TRY(double v, ParseFloatText(t));
    *target_ = v;
    return Ok();
  }
  std::string String() const override { return Sprintf("%v", *target_); }
  const char* Type() const override { return "float64"; }
};

class DurationValue : public TypedValue<std::chrono::nanoseconds> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    VEXA_TRY(auto v, ParseDuration(t));
    *target_ = v;
    return Ok();
  }
  std::string String() const override { return FormatDuration(*target_); }
  const char* Type() const override { return "duration"; }
};

// The first occurrence on the command line replaces the default; later ones add to it.
class StringSliceValue : public TypedValue<std::vector<std::string>> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    std::vector<std::string> items;
    if (!t.empty()) {
      VEXA_TRY(auto record, ReadCsvRecord(t));
      items = std::move(record);
    }
    if (!changed_) target_->clear();
    target_->insert(target_->end(), items.begin(), items.end());
    changed_ = true;
    return Ok();
  }
  std::string String() const override { return "[" + WriteCsvRecord(*target_) + "]"; }
  const char* Type() const override { return "stringSlice"; }

 private:
  bool changed_ = false;
};

class StringArrayValue : public TypedValue<std::vector<std::string>> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    if (!changed_) target_->clear();
    target_->emplace_back(t);
    changed_ = true;
    return Ok();
  }
  std::string String() const override { return "[" + WriteCsvRecord(*target_) + "]"; }
  const char* Type() const override { return "stringArray"; }

 private:
  bool changed_ = false;
};

class StringToStringValue : public TypedValue<std::map<std::string, std::string>> {
 public:
  using TypedValue::TypedValue;
  Result<void> Set(std::string_view t) override {
    std::vector<std::string> pairs;
    size_t equals = 0;
    for (char c : t) equals += c == '=';
    if (equals == 0) return texts::NotKeyValue(t);
    if (equals == 1) {
      // A single pair is taken whole, so a value may hold commas: a=b,c gives a -> "b,c".
      std::string_view one = t;
      while (!one.empty() && one.front() == '"') one.remove_prefix(1);
      while (!one.empty() && one.back() == '"') one.remove_suffix(1);
      pairs.emplace_back(one);
    } else {
      VEXA_TRY(auto record, ReadCsvRecord(t));
      pairs = std::move(record);
    }
    std::map<std::string, std::string> out;
    for (const auto& pair : pairs) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) return texts::NotKeyValue(pair);
      out[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    if (!changed_) target_->clear();
    for (auto& [k, v] : out) (*target_)[k] = v;
    changed_ = true;
    return Ok();
  }
  std::string String() const override {
    std::vector<std::string> records;
    for (const auto& [k, v] : *target_) records.push_back(k + "=" + v);
    return "[" + WriteCsvRecord(records) + "]";
  }
  const char* Type() const override { return "stringToString"; }

 private:
  bool changed_ = false;
};

}  // namespace values

Result<std::vector<std::string>> ReadCsvRecord(std::string_view text) {
  std::vector<std::string> fields;
  size_t i = 0;
  const size_t n = text.size();
  while (true) {
    std::string field;
    if (i < n && text[i] == '"') {
      size_t quote_col = i;
      ++i;
      bool closed = false;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          closed = true;
          ++i;
          break;
        }
        field += text[i++];
      }
      if (!closed) return texts::CsvExtraneousQuote(static_cast<int>(n) + 1);
      (void)quote_col;
      if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        return texts::CsvExtraneousQuote(static_cast<int>(i));
      }
    } else {
      while (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
        if (text[i] == '"') return texts::CsvBareQuote(static_cast<int>(i) + 1);
        field += text[i++];
      }
    }
    fields.push_back(std::move(field));
    if (i < n && text[i] == ',') {
      ++i;
      continue;
    }
    break;  // end of text or of the first line: only one record is read
  }
  return fields;
}

std::string WriteCsvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    bool quote = !f.empty() && (f == "\\." || f.find_first_of(",\"\r\n") != std::string::npos ||
                                f[0] == ' ' || f[0] == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Definitions of the typed flags.

namespace {

template <typename V, typename T>
Flag& AddTyped(std::vector<std::unique_ptr<Flag>>& flags, T* target, std::string_view name,
               T def, std::string_view usage) {
  auto value = std::make_unique<V>(target, std::move(def));
  flags.push_back(std::make_unique<Flag>(std::string(name), std::string(usage), std::move(value)));
  return *flags.back();
}

}  // namespace

Flag& FlagSet::String(std::string* target, std::string_view name, std::string_view def,
                      std::string_view usage) {
  return AddTyped<values::StringValue>(flags_, target, name, std::string(def), usage);
}
Flag& FlagSet::Bool(bool* target, std::string_view name, bool def, std::string_view usage) {
  return AddTyped<values::BoolValue>(flags_, target, name, def, usage).NoOptDefVal("true");
}
Flag& FlagSet::Int(int* target, std::string_view name, int def, std::string_view usage) {
  return AddTyped<values::IntValue>(flags_, target, name, def, usage);
}
Flag& FlagSet::Uint32(uint32_t* target, std::string_view name, uint32_t def,
                      std::string_view usage) {
  return AddTyped<values::Uint32Value>(flags_, target, name, def, usage);
}
Flag& FlagSet::Int64(int64_t* target, std::string_view name, int64_t def,
                     std::string_view usage) {
  return AddTyped<values::Int64Value>(flags_, target, name, def, usage);
}
Flag& FlagSet::Float64(double* target, std::string_view name, double def,
                       std::string_view usage) {
  return AddTyped<values::Float64Value>(flags_, target, name, def, usage);
}
Flag& FlagSet::Duration(std::chrono::nanoseconds* target, std::string_view name,
                        std::chrono::nanoseconds def, std::string_view usage) {
  return AddTyped<values::DurationValue>(flags_, target, name, def, usage);
}
Flag& FlagSet::StringSlice(std::vector<std::string>* target, std::string_view name,
                           std::vector<std::string> def, std::string_view usage) {
  return AddTyped<values::StringSliceValue>(flags_, target, name, std::move(def), usage);
}
Flag& FlagSet::StringArray(std::vector<std::string>* target, std::string_view name,
                           std::vector<std::string> def, std::string_view usage) {
  return AddTyped<values::StringArrayValue>(flags_, target, name, std::move(def), usage);
}
Flag& FlagSet::StringToString(std::map<std::string, std::string>* target, std::string_view name,
                              std::map<std::string, std::string> def, std::string_view usage) {
  return AddTyped<values::StringToStringValue>(flags_, target, name, std::move(def), usage);
}
Flag& FlagSet::Var(std::unique_ptr<Value> value, std::string_view name, std::string_view usage) {
  flags_.push_back(std::make_unique<Flag>(std::string(name), std::string(usage), std::move(value)));
  return *flags_.back();
}

}  // namespace vexa::cli
