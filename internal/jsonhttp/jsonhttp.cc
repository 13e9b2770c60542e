// Replies, the method check, strict body decoding and the status an error carries.
#include "internal/jsonhttp/jsonhttp.h"

#include <charconv>
#include <cstring>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

namespace vexa::jsonhttp {

namespace reply_impl {

constexpr std::string_view kUnencodable = "{\"error\":\"the answer cannot be written as JSON\"}\n";
constexpr std::string_view kTooLarge = "http: request body too large";
constexpr std::string_view kMoreThanOne = "invalid JSON body: it holds more than one value";

vexa::Error BadBody(std::string_view why) {
  return MakeStatusError(400, "invalid JSON body: " + std::string(why));
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the JSON value that starts at `i` (after white space), found without parsing it
// fully; npos when the text ends inside the value.
size_t ValueEnd(std::string_view s, size_t i) {
  if (i >= s.size()) return std::string_view::npos;
  char c = s[i];
  if (c == '{' || c == '[') {
    int depth = 0;
    bool in_string = false;
    for (size_t k = i; k < s.size(); ++k) {
      char d = s[k];
      if (in_string) {
        if (d == '\\') ++k;
        else if (d == '"') in_string = false;
        continue;
      }
      if (d == '"') in_string = true;
      else if (d == '{' || d == '[') ++depth;
      else if (d == '}' || d == ']') {
        if (--depth == 0) return k + 1;
      }
    }
    return std::string_view::npos;
  }
  if (c == '"') {
    for (size_t k = i + 1; k < s.size(); ++k) {
      if (s[k] == '\\') ++k;
      else if (s[k] == '"') return k + 1;
    }
    return std::string_view::npos;
  }
  size_t k = i;
  while (k < s.size() && !IsSpace(s[k]) && std::strchr(",:]}[{\"", s[k]) == nullptr) ++k;
  if (k == i) return i + 1;  // a lone delimiter: the parser reports it
  return k;
}

std::string KindOf(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::boolean: return "bool";
    case nlohmann::json::value_t::array: return "array";
    case nlohmann::json::value_t::object: return "object";
    case nlohmann::json::value_t::null: return "null";
    default: return "number " + v.dump();
  }
}

std::optional<vexa::Error> Mismatch(const nlohmann::json& v, const std::string& field,
                                    std::string_view want) {
  return vexa::Error(Sprintf("json: cannot unmarshal %s into field %q of type %s", KindOf(v),
                             field, want));
}

std::optional<vexa::Error> Fill(const nlohmann::json& v, const Members& dest,
                                const std::string& where);

std::optional<vexa::Error> FillMember(const nlohmann::json& v, const Members::Member& m,
                                      const std::string& field) {
  using K = Members::Kind;
  if (v.is_null()) return std::nullopt;  // null leaves the destination as it was
  switch (m.kind) {
    case K::kString:
      if (!v.is_string()) return Mismatch(v, field, "string");
      *static_cast<std::string*>(m.out) = v.get<std::string>();
      break;
    case K::kBool:
      if (!v.is_boolean()) return Mismatch(v, field, "bool");
      *static_cast<bool*>(m.out) = v.get<bool>();
      break;
    case K::kInt:
      if (v.is_number_integer()) {
        *static_cast<int64_t*>(m.out) = v.get<int64_t>();
      } else if (v.is_number_unsigned() && v.get<uint64_t>() <= INT64_MAX) {
        *static_cast<int64_t*>(m.out) = static_cast<int64_t>(v.get<uint64_t>());
      } else {
        return Mismatch(v, field, "integer");
      }
      break;
    case K::kDouble:
      if (!v.is_number()) return Mismatch(v, field, "number");
      *static_cast<double*>(m.out) = v.get<double>();
      break;
    case K::kStrings: {
      if (!v.is_array()) return Mismatch(v, field, "list of strings");
      std::vector<std::string> list;
      for (const auto& e : v) {
        if (!e.is_string()) return Mismatch(e, field, "string");
        list.push_back(e.get<std::string>());
      }
      *static_cast<std::vector<std::string>*>(m.out) = std::move(list);
      break;
    }
    case K::kRaw: {
      auto text = Encode(v);
      if (!text.ok()) return text.error();
      *static_cast<std::string*>(m.out) = *text;
      break;
    }
    case K::kObject:
      if (auto err = Fill(v, *static_cast<Members*>(m.out), field)) return err;
      break;
  }
  if (m.present != nullptr) *m.present = true;
  return std::nullopt;
}

std::optional<vexa::Error> Fill(const nlohmann::json& v, const Members& dest,
                                const std::string& where) {
  if (!v.is_object()) {
    if (where.empty()) {
      return vexa::Error(Sprintf("json: cannot unmarshal %s into a value of type object", KindOf(v)));
    }
    return Mismatch(v, where, "object");
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Members::Member* found = nullptr;
    for (const auto& m : dest.members()) {
      if (m.name == it.key()) {
        found = &m;
        break;
      }
    }
    std::string field = where.empty() ? it.key() : where + "." + it.key();
    if (found == nullptr) return vexa::Error(Sprintf("json: unknown field %q", it.key()));
    if (auto err = FillMember(it.value(), *found, field)) return err;
  }
  return std::nullopt;
}

// Reads the body (at most `limit` bytes, plus one to notice more) and finds its one value.
std::optional<vexa::Error> ReadOne(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit,
                                   nlohmann::json* value, bool* trailing) {
  if (limit < 0) limit = 0;
  std::string data;
  bool over = false;
  if (r.body) {
    char buf[8192];
    while (true) {
      auto n = r.body->Read(buf, sizeof buf);
      if (!n.ok()) return BadBody(n.error().message());
      if (*n == 0) break;
      data.append(buf, *n);
      if (static_cast<int64_t>(data.size()) > limit) {
        data.resize(static_cast<size_t>(limit));
        over = true;
        break;
      }
    }
  }
  if (over) {
    // The rest of the body stays unread, so the connection cannot carry another request.
    r.close_after_reply = true;
    w.header().Set("Connection", "close");
  }
  size_t start = 0;
  while (start < data.size() && IsSpace(data[start])) ++start;
  if (start == data.size()) return BadBody(over ? kTooLarge : "EOF");
  size_t end = ValueEnd(data, start);
  if (end == std::string_view::npos && over) return BadBody(kTooLarge);
  if (end == std::string_view::npos) end = data.size();
  try {
    *value = nlohmann::json::parse(data.begin() + static_cast<std::ptrdiff_t>(start),
                                   data.begin() + static_cast<std::ptrdiff_t>(end));
  } catch (const nlohmann::json::exception& e) {
    std::string what = e.what();
    if (size_t p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) {
      what = what.substr(p + 2);
    }
    return BadBody(what);
  }
  size_t k = end;
  while (k < data.size() && IsSpace(data[k])) ++k;
  *trailing = k < data.size() || over;
  return std::nullopt;
}

}  // namespace reply_impl

vexa::Error MakeStatusError(int status, std::string msg, const vexa::Error* cause) {
  return vexa::Error::Make(std::move(msg), cause).WithStatus(status);
}

int StatusOf(const vexa::Error* err) {
  if (err == nullptr) return 500;
  int found = 0;
  err->Any([&](const vexa::Error::Node& n) {
    if (n.status && n.status->code != 0) found = n.status->code;
    return found != 0;
  });
  return found == 0 ? 500 : found;
}

void SendEncoded(httpx::ResponseWriter& w, int status, const Result<std::string>& encoded) {
  std::string body;
  if (encoded.ok()) {
    body = *encoded;
    body.push_back('\n');
  } else {
    body = reply_impl::kUnencodable;
    status = 500;
  }
  w.header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  (void)w.Write(body);
}

void Send(httpx::ResponseWriter& w, int status, const nlohmann::json& value) {
  SendEncoded(w, status, Encode(value));
}
void Send(httpx::ResponseWriter& w, int status, const nlohmann::ordered_json& value) {
  SendEncoded(w, status, Encode(value));
}

std::function<Result<void>()> EventStream(httpx::ResponseWriter& w) {
  w.header().Set("Content-Type", "text/event-stream");
  w.header().Set("Cache-Control", "no-cache");
  w.WriteHeader(200);
  (void)w.Flush();
  return [&w]() { return w.Flush(); };
}

void Error(httpx::ResponseWriter& w, int status, std::string_view message) {
  nlohmann::json body = nlohmann::json::object();
  body["error"] = std::string(message);
  Send(w, status, body);
}

void Fail(httpx::ResponseWriter& w, const vexa::Error& err) {
  Error(w, StatusOf(&err), err.message());
}

bool Allow(httpx::ResponseWriter& w, const httpx::Request& r,
           const std::vector<std::string>& methods) {
  for (const auto& m : methods) {
    if (m == r.method) return true;
  }
  std::string comma, either;
  for (size_t i = 0; i < methods.size(); ++i) {
    if (i > 0) {
      comma += ", ";
      either += " or ";
    }
    comma += methods[i];
    either += methods[i];
  }
  w.header().Set("Allow", comma);
  Error(w, 405, Sprintf("%s takes %s", r.path, either));
  return false;
}

Members& Members::Add(std::string name, Kind kind, void* out, bool* present) {
  members_.push_back(Member{std::move(name), kind, out, present});
  return *this;
}
Members& Members::String(std::string name, std::string* out, bool* present) {
  return Add(std::move(name), Kind::kString, out, present);
}
Members& Members::Bool(std::string name, bool* out, bool* present) {
  return Add(std::move(name), Kind::kBool, out, present);
}
Members& Members::Int(std::string name, int64_t* out, bool* present) {
  return Add(std::move(name), Kind::kInt, out, present);
}
Members& Members::Double(std::string name, double* out, bool* present) {
  return Add(std::move(name), Kind::kDouble, out, present);
}
Members& Members::Strings(std::string name, std::vector<std::string>* out, bool* present) {
  return Add(std::move(name), Kind::kStrings, out, present);
}
Members& Members::Raw(std::string name, std::string* out, bool* present) {
  return Add(std::move(name), Kind::kRaw, out, present);
}
Members& Members::Object(std::string name, Members* nested, bool* present) {
  return Add(std::move(name), Kind::kObject, nested, present);
}

std::optional<vexa::Error> Decode(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit,
                                  Members& dest) {
  nlohmann::json value;
  bool trailing = false;
  if (auto err = reply_impl::ReadOne(w, r, limit, &value, &trailing)) return err;
  if (auto err = reply_impl::Fill(value, dest, "")) return reply_impl::BadBody(err->message());
  if (trailing) return MakeStatusError(400, std::string(reply_impl::kMoreThanOne));
  return std::nullopt;
}

std::optional<vexa::Error> DecodeRaw(httpx::ResponseWriter& w, httpx::Request& r,
                                     int64_t limit, std::string* dest) {
  nlohmann::json value;
  bool trailing = false;
  if (auto err = reply_impl::ReadOne(w, r, limit, &value, &trailing)) return err;
  auto text = Encode(value);
  if (!text.ok()) return reply_impl::BadBody(text.error().message());
  *dest = *text;
  if (trailing) return MakeStatusError(400, std::string(reply_impl::kMoreThanOne));
  return std::nullopt;
}

Result<int> Limit(std::string_view text, int fallback, int maximum) {
  if (text.empty()) return fallback;
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  long long n = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  bool parsed = !digits.empty() && digits[0] >= '0' && digits[0] <= '9' && res.ec == std::errc() && res.ptr == digits.data() + digits.size();
  if (negative) n = -n;
  if (parsed && n >= 1 && n <= maximum) return static_cast<int>(n);
  return MakeStatusError(400, Sprintf("limit must be a whole number from 1 to %d, not %q",
                                      maximum, text));
}

bool PathSegment(std::string_view s) {
  static const RE2* const pattern = [] {
    RE2::Options opts;
    opts.set_log_errors(false);
    return new RE2(kPathSegmentPattern, opts);
  }();
  return RE2::FullMatch(re2::StringPiece(s.data(), s.size()), *pattern);
}

nlohmann::json OrNull(std::string_view text) {
  if (text.empty()) return nullptr;
  return std::string(text);
}

}  // namespace vexa::jsonhttp
