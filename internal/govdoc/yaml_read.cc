// The YAML reader: node trees from the program's parser, plain scalars typed by one table of
// YAML 1.1 forms, aliases expanded under a budget, merge keys, and documents read from files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include <re2/re2.h>

#include "internal/base/format.h"
#include "internal/govdoc/number.h"
#include "internal/govdoc/yaml.h"
#include "internal/govdoc/yaml_detail.h"
#include "internal/yaml/parse.h"

namespace vexa::govdoc {
namespace {

const RE2& compiled(const char* pattern) {
  // Callers keep the reference in a function-local static, so each pattern is built once.
  RE2::Options o;
  o.set_log_errors(false);
  return *new RE2(pattern, o);
}

struct PlainPatterns {
  const RE2& null = compiled("^(?:~|[Nn]ull|NULL)?$");
  const RE2& yes = compiled("^(?:[Yy]es|YES|[Tt]rue|TRUE|[Oo]n|ON)$");
  const RE2& no = compiled("^(?:[Nn]o|NO|[Ff]alse|FALSE|[Oo]ff|OFF)$");
  const RE2& intBin = compiled("^[-+]?0b_*[0-1][0-1_]*$");
  const RE2& intOct = compiled("^[-+]?0_*[0-7][0-7_]*$");
  const RE2& intDec = compiled("^[-+]?(?:0|[1-9][0-9_]*)$");
  const RE2& intHex = compiled("^[-+]?0x_*[0-9a-fA-F][0-9a-fA-F_]*$");
  const RE2& intTime = compiled("^[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+$");
  const RE2& floatNaN = compiled("^(?:[-+]?\\.(?:inf|Inf|INF)|\\.nan|\\.NaN|\\.NAN)$");
  const RE2& floatDec = compiled(
      "^[-+]?(?:[0-9][0-9_]*\\.[0-9_]*(?:[eE][-+]?[0-9]+)?|[0-9][0-9_]*[eE][-+]?[0-9]+|"
      "\\.[0-9_]+(?:[eE][-+]?[0-9]+)?)$");
  const RE2& floatTime = compiled("^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*$");
  // What other YAML readers take for numbers, merge keys or dates: broader than the table
  // above, so a text may read as a string here and still need quotes.
  const std::vector<const RE2*> otherReaders = {
      &compiled("^[-+]?0b[0-1_]+$"),
      &compiled("^[-+]?[0-9][0-9_]*$"),
      &compiled("^[-+]?0x[0-9a-fA-F_]+$"),
      &compiled("^[-+]?(?:[0-9][0-9_]*)?(?:\\.[0-9_]*)?[eE][-+]?[0-9]+$"),
      &compiled("^[-+]?(?:[0-9][0-9_]*)?\\.[0-9_]*$"),
      &compiled("^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+$"),
      &compiled("^<<$"),
      &compiled("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})(?:(?:t|T|[ \\t]+)([0-9]{1,2}):([0-9]{1,2}):"
                "([0-9]{1,2}(\\.[0-9]+)?)(?:[ \\t]*(Z|[-+][012]?[0-9](?::[0-9]{2})?))?)?$"),
  };
};

const PlainPatterns& patterns() {
  static const PlainPatterns* const p = new PlainPatterns();
  return *p;
}

bool matches(const RE2& re, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

std::string withoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

}  // namespace

namespace detail {

Value parseRadix(std::string_view text, size_t prefix, int base) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  text.remove_prefix(std::min(prefix, text.size()));
  const std::string digits = withoutUnderscores(text);
  int64_t n = 0;
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
  if (r.ec == std::errc() && r.ptr == digits.data() + digits.size()) return Value(negative ? -n : n);
  // Beyond 64 bits: built digit by digit in double arithmetic, which is not always the
  // double nearest to the text.
  double d = 0;
  for (char c : digits) {
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10;
    d = d * base + v;
  }
  return Value(negative ? -d : d);
}

double parseFloat(std::string_view text) {
  return parseDecimal(text).value_or(std::numeric_limits<double>::quiet_NaN());
}

double sexagesimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::string rest = withoutUnderscores(text);
  double value = 0;
  size_t from = 0;
  for (;;) {
    const size_t colon = rest.find(':', from);
    value = value * 60 + parseFloat(std::string_view(rest).substr(from, colon - from));
    if (colon == std::string::npos) break;
    from = colon + 1;
  }
  return negative ? -value : value;
}

}  // namespace detail

Value resolvePlain(std::string_view text) {
  // Every pattern of the table begins with one of these characters (or matches the empty
  // text): most words are text without trying them.
  if (!text.empty() &&
      std::string_view("~nNyYtToOfF-+.0123456789").find(text.front()) == std::string_view::npos) {
    return Value(text);
  }
  const PlainPatterns& p = patterns();
  if (matches(p.null, text)) return Value();
  if (matches(p.yes, text)) return Value(true);
  if (matches(p.no, text)) return Value(false);
  if (matches(p.intBin, text)) return detail::parseRadix(text, 2, 2);
  if (matches(p.intOct, text)) return detail::parseRadix(text, 1, 8);
  if (matches(p.intDec, text)) return detail::parseRadix(text, 0, 10);
  if (matches(p.intHex, text)) return detail::parseRadix(text, 2, 16);
  if (matches(p.floatNaN, text)) {
    std::string last = text.size() >= 3 ? std::string(text.substr(text.size() - 3)) : "";
    for (char& c : last) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (last == "nan") return Value(std::numeric_limits<double>::quiet_NaN());
    const double inf = std::numeric_limits<double>::infinity();
    return Value(text.front() == '-' ? -inf : inf);
  }
  if (matches(p.floatDec, text)) {
    // A mantissa without digits ("._") is no number and stays text.
    if (auto d = detail::parseDecimal(withoutUnderscores(text))) return Value(*d);
    return Value(text);
  }
  if (matches(p.intTime, text)) {
    Value d(detail::sexagesimal(text));
    int64_t n = 0;
    if (asInt(d, &n)) return Value(n);
    return d;
  }
  if (matches(p.floatTime, text)) return Value(detail::sexagesimal(text));
  return Value(text);
}

bool resolvesAsNonString(std::string_view text) {
  if (!resolvePlain(text).isString()) return true;
  for (const RE2* re : patterns().otherReaders) {
    if (matches(*re, text)) return true;
  }
  return false;
}

namespace detail {

bool isEmptyValue(const yaml::Node& node) {
  return node.IsScalar() && !node.tagged() && node.style() == yaml::ScalarStyle::kPlain &&
         node.value().empty();
}

Value scalarValue(const yaml::Node& node) {
  if (node.tagged()) {
    const std::string tag = node.Tag();
    if (tag == yaml::kIntTag || tag == yaml::kBoolTag || tag == yaml::kFloatTag ||
        tag == yaml::kMergeTag) {
      return resolvePlain(node.value());
    }
    if (tag == yaml::kNullTag) return Value();
    return Value(node.value());
  }
  // A plain scalar without a tag resolves; the non-specific tag "!" and every quoted or
  // block style keep the text.
  if (node.style() == yaml::ScalarStyle::kPlain && node.RawTag().empty()) {
    return resolvePlain(node.value());
  }
  return Value(node.value());
}

namespace {

bool isMergeKey(const yaml::Node& key) {
  if (!key.IsScalar() || key.value() != "<<") return false;
  if (key.tagged()) return key.Tag() == yaml::kMergeTag;
  return key.style() == yaml::ScalarStyle::kPlain && key.RawTag().empty();
}

}  // namespace

Result<Value> converter::value(const yaml::Node& node) {
  if (aliasDepth > 0 && ++expansions > kMaxAliasExpansions) {
    return Error("excessive alias expansion indicates a resource exhaustion attack");
  }
  if (!node) return Value();
  switch (node.kind()) {
    case yaml::Kind::kSequence: {
      List out;
      out.reserve(node.content().size());
      for (const yaml::Node& item : node.content()) {
        VEXA_TRY(Value v, value(item));
        out.push_back(std::move(v));
      }
      return Value(std::move(out));
    }
    case yaml::Kind::kMapping: {
      Map m;
      const auto& c = node.content();
      for (size_t i = 0; i + 1 < c.size(); i += 2) {
        if (isMergeKey(c[i])) {
          VEXA_CHECK(merge(m, c[i + 1]));
          continue;
        }
        VEXA_TRY(Value key, value(c[i]));
        VEXA_TRY(Value v, value(c[i + 1]));
        m.Set(key.isNull() ? std::string() : jstr(key), std::move(v));
      }
      return Value(std::move(m));
    }
    case yaml::Kind::kScalar:
      return scalarValue(node);
    case yaml::Kind::kAlias: {
      yaml::Node target = node.AliasTarget();
      if (!target) return Errorf("unknown alias *%s", node.value());
      ++aliasDepth;
      auto r = value(target);
      --aliasDepth;
      return r;
    }
  }
  return Errorf("unsupported YAML node kind %d", static_cast<int>(node.kind()));
}

Result<void> converter::merge(Map& target, const yaml::Node& node) {
  VEXA_TRY(Value v, value(node));
  List sources;
  if (v.isList()) {
    sources = std::move(v.asList());
  } else {
    sources.push_back(std::move(v));
  }
  for (const Value& src : sources) {
    if (!src.isMap()) return Error("merge sources must be maps or map aliases");
    const Map& m = src.asMap();
    for (const std::string& k : m.Keys()) {
      if (!target.Has(k)) target.Set(k, m.Get(k));
    }
  }
  return Ok();
}

}  // namespace detail

Result<yaml::Node> parseYAML(std::string_view text) { return yaml::Parse(text); }

Result<Value> yamlToValue(std::string_view text) {
  VEXA_TRY(yaml::Node root, parseYAML(text));
  if (!root) return Value();
  detail::converter c;
  return c.value(root);
}

Result<std::string> readRegularFile(const std::string& path, size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return SysError(errno, "open", path);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return SysError(errno, "stat", path);
  if (!S_ISREG(st.st_mode)) return Errorf("%s is not a regular file", path);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "read", path);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    if (limit > 0 && out.size() > limit) return Errorf("%s is larger than %d bytes", path, limit);
  }
  return out;
}

Result<YAMLFile> readYAML(const std::string& path) {
  auto text = readRegularFile(path);
  if (!text.ok()) {
    if (ErrnoOf(text.error()) == ENOENT) return YAMLFile{Map(), std::string()};
    return text.error();
  }
  auto v = yamlToValue(*text);
  if (!v.ok()) return Errorf("%s: %w", path, v.error());
  if (v->isNull()) return YAMLFile{Map(), std::move(*text)};
  if (v->isMap()) return YAMLFile{v->asMap(), std::move(*text)};
  return Errorf("expected a YAML mapping in %s", path);
}

}  // namespace vexa::govdoc
