// Automatic text views of free JSON values from the services.
#include <charconv>
#include <cmath>

#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "optimize-cli/internal/printer/printer.h"

namespace vexa::optimize::printer {

namespace {

constexpr std::string_view kDash = "\xE2\x80\x94";  // U+2014
constexpr double kInt64Limit = 9223372036854775808.0;  // 2^63

// The shortest digits of `d` written out in full, without an exponent (1e21 gives
// 1000000000000000000000, 1e-06 gives 0.000001).
std::string PlainDecimal(double d) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(end - buf));
  std::string sign;
  if (!s.empty() && s.front() == '-') {
    sign = "-";
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  // digits = d1 d2 d3 ... with the point after d1; move it by exp.
  const int point = 1 + exp;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (point >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." +
          digits.substr(static_cast<size_t>(point));
  }
  return sign + out;
}

std::string NumberText(const json::Any& v) {
  if (json::WritesText(v)) return v.text;
  const double d = v.number();
  // Compared with its whole part only inside the 64-bit range, where the cast is defined.
  if (std::fabs(d) < kInt64Limit && d == std::trunc(d)) {
    return std::to_string(static_cast<int64_t>(d));
  }
  return PlainDecimal(d);
}

bool IsScalar(const json::Any& v) { return !v.is_object() && !v.is_array(); }

std::vector<std::string> scalarKeys(const json::Any& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.members) {
    if (IsScalar(v)) keys.push_back(k);
  }
  return keys;
}

std::string summarize(const json::Any& object) {
  std::vector<std::string> parts;
  for (const auto& [k, v] : object.members) {
    if (IsScalar(v)) parts.push_back(k + "=" + scalar(v));
  }
  return text::Join(parts, "  ");
}

// The plain text form of a value outside a cell: a text as itself, anything else as a cell.
std::string PlainText(const json::Any& v) { return v.is_string() ? v.text : scalar(v); }

void flatten(const std::string& prefix, const json::Any& object, std::vector<Pair>& out) {
  for (const auto& [k, v] : object.members) {
    const std::string label = prefix + k;
    if (v.is_object()) {
      if (v.members.empty()) {
        out.emplace_back(label, std::string(kDash));
        continue;
      }
      out.emplace_back(label, "");
      flatten(prefix + "  ", v, out);
    } else if (v.is_array()) {
      if (v.items.empty()) {
        out.emplace_back(label, std::string(kDash));
        continue;
      }
      out.emplace_back(label, std::to_string(v.items.size()) + " item(s)");
      for (size_t i = 0; i < v.items.size(); ++i) {
        const json::Any& e = v.items[i];
        out.emplace_back("  " + prefix + "[" + std::to_string(i) + "]",
                         e.is_object() ? summarize(e) : scalar(e));
      }
    } else {
      out.emplace_back(label, scalar(v));
    }
  }
}

View listOf(const json::Any& array) {
  if (array.items.empty()) return Table{};
  const json::Any& first = array.items.front();
  if (first.is_object()) {
    const std::vector<std::string> cols = scalarKeys(first);
    if (!cols.empty()) {
      Table t;
      for (const auto& c : cols) t.Headers.push_back(text::ToUpperUnicode(c));
      for (const auto& e : array.items) {
        if (!e.is_object()) continue;
        std::vector<std::string> row;
        for (const auto& c : cols) {
          const json::Any* v = e.Find(c);
          row.push_back(v == nullptr ? std::string(kDash) : scalar(*v));
        }
        t.Rows.push_back(std::move(row));
      }
      return t;
    }
    Fields f;
    for (size_t i = 0; i < array.items.size(); ++i) {
      const json::Any& e = array.items[i];
      if (!e.is_object()) continue;
      f.Pairs.emplace_back("[" + std::to_string(i) + "]", "");
      flatten("  ", e, f.Pairs);
    }
    return f;
  }
  std::string lines;
  for (const auto& e : array.items) lines += PlainText(e) + "\n";
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  return lines;
}

}  // namespace

std::string scalar(const json::Any& v) {
  switch (v.kind) {
    case json::Any::Kind::kNull: return std::string(kDash);
    case json::Any::Kind::kBool: return v.boolean ? "yes" : "no";
    case json::Any::Kind::kNumber: return NumberText(v);
    case json::Any::Kind::kString: return v.text.empty() ? std::string(kDash) : v.text;
    default: {
      auto text = json::EncodeAny(v);
      return text.ok() ? *text : std::string();
    }
  }
}

View Auto(const json::Any& value) {
  if (value.is_null()) return std::string("(no content)");
  if (value.is_object()) {
    Fields f;
    flatten("", value, f.Pairs);
    return f;
  }
  if (value.is_array()) return listOf(value);
  return PlainText(value);
}

}  // namespace vexa::optimize::printer
