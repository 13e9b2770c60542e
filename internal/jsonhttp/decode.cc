// Request bodies read into member tables: one value of bounded size and depth, each member
// checked against the table at its depth, names matched exactly and then ignoring case.
//
// The text is parsed through nlohmann's event interface into a tree that keeps the members in
// the order given, so that depth and repeated names are refused while parsing (with the path
// of the member at fault) and "the last one wins" means the last in the text.
#include <cstring>

#include <nlohmann/json.hpp>

#include "internal/base/unicode.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::jsonhttp {
namespace decode_impl {

using Json = nlohmann::ordered_json;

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

// "a.b[2].c": how errors name a member.
std::string Child(const std::string& where, std::string_view key) {
  if (where.empty()) return std::string(key);
  return where + "." + std::string(key);
}
std::string Element(const std::string& where, size_t index) {
  return where + "[" + std::to_string(index) + "]";
}

// Builds the ordered tree from parser events, refusing nesting past the limit and, when asked,
// a name given twice in one object.
class TreeBuilder : public nlohmann::json_sax<Json> {
 public:
  TreeBuilder(Json* root, const DecodeOptions& opts) : root_(root), opts_(opts) {}

  const std::optional<std::string>& failure() const { return failure_; }

  bool null() override { return Put(Json(nullptr)) != nullptr; }
  bool boolean(bool v) override { return Put(Json(v)) != nullptr; }
  bool number_integer(number_integer_t v) override { return Put(Json(v)) != nullptr; }
  bool number_unsigned(number_unsigned_t v) override { return Put(Json(v)) != nullptr; }
  bool number_float(number_float_t v, const string_t&) override { return Put(Json(v)) != nullptr; }
  bool string(string_t& v) override { return Put(Json(std::move(v))) != nullptr; }
  bool binary(binary_t&) override { return Fail("json: binary values are not JSON"); }

  bool start_object(std::size_t) override { return Open(Json::object()); }
  bool start_array(std::size_t) override { return Open(Json::array()); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }

  bool key(string_t& k) override {
    Frame& f = stack_.back();
    if (f.node->contains(k)) {
      if (opts_.refuse_duplicates) {
        return Fail(Sprintf("json: duplicate field %q", Child(Path(), k)));
      }
      // The last one wins, and takes the place of the last one in the member order.
      f.node->erase(k);
    }
    f.key = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& e) override {
    // "[json.exception.parse_error.101] parse error at ...": the bracketed code means nothing
    // to whoever sent the body.
    std::string what = e.what();
    size_t p = what.find("] ");
    if (what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what = what.substr(p + 2);
    return Fail(what);
  }

 private:
  struct Frame {
    Json* node;
    std::string key;  // the member being read, in an object
  };

  // The path of the value being read in the innermost container.
  std::string Path() const {
    std::string where;
    for (size_t i = 0; i + 1 < stack_.size(); ++i) {
      const Frame& f = stack_[i];
      where = f.node->is_object() ? Child(where, f.key) : Element(where, f.node->size() - 1);
    }
    return where;
  }

  Json* Put(Json v) {
    if (stack_.empty()) {
      *root_ = std::move(v);
      return root_;
    }
    Frame& f = stack_.back();
    if (f.node->is_object()) {
      Json& slot = (*f.node)[f.key];
      slot = std::move(v);
      return &slot;
    }
    f.node->push_back(std::move(v));
    return &f.node->back();
  }

  bool Open(Json container) {
    if (static_cast<int>(stack_.size()) >= opts_.max_depth) {
      return Fail(Sprintf("json: exceeded max depth of %d", opts_.max_depth));
    }
    Json* node = Put(std::move(container));
    stack_.push_back(Frame{node, {}});
    return true;
  }

  bool Close() {
    stack_.pop_back();
    return true;
  }

  bool Fail(std::string why) {
    if (!failure_) failure_ = std::move(why);
    return false;
  }

  Json* root_;
  const DecodeOptions& opts_;
  std::vector<Frame> stack_;
  std::optional<std::string> failure_;
};

// Parses exactly the text of one value.
std::optional<std::string> Parse(std::string_view text, const DecodeOptions& opts, Json* out) {
  TreeBuilder builder(out, opts);
  bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
  if (ok) return std::nullopt;
  if (builder.failure()) return builder.failure();
  return std::string("json: the value cannot be read");
}

std::string KindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    case Json::value_t::null: return "null";
    default: return "number " + v.dump();
  }
}

vexa::Error Mismatch(const Json& v, const std::string& field, std::string_view want) {
  return vexa::Error(Sprintf("json: cannot unmarshal %s into field %q of type %s", KindOf(v),
                             field, want));
}

std::optional<vexa::Error> Fill(const Json& v, const Members& dest, const std::string& where,
                                const DecodeOptions& opts);

std::optional<vexa::Error> FillMember(const Json& v, const Members::Member& m,
                                      const std::string& field, const DecodeOptions& opts) {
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
      if (v.is_number_integer() && !v.is_number_unsigned()) {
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
      for (size_t i = 0; i < v.size(); ++i) {
        if (!v[i].is_string()) return Mismatch(v[i], Element(field, i), "string");
        list.push_back(v[i].get<std::string>());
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
      if (auto err = Fill(v, *static_cast<Members*>(m.out), field, opts)) return err;
      break;
    case K::kObjects:
      if (!v.is_array()) return Mismatch(v, field, "list of objects");
      if (m.start) m.start();
      for (size_t i = 0; i < v.size(); ++i) {
        Members element;
        if (m.element) m.element(element);
        if (v[i].is_null()) continue;  // the element stays as declared
        if (auto err = Fill(v[i], element, Element(field, i), opts)) return err;
      }
      break;
  }
  if (m.present != nullptr) *m.present = true;
  return std::nullopt;
}

// The table's member for `key`: the one of that exact name, else the first whose name matches
// ignoring case; -1 when none.
int Find(const Members& dest, const std::string& key) {
  const auto& members = dest.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].name == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (text::EqualFold(members[i].name, key)) return static_cast<int>(i);
  }
  return -1;
}

std::optional<vexa::Error> Fill(const Json& v, const Members& dest, const std::string& where,
                                const DecodeOptions& opts) {
  if (!v.is_object()) {
    if (where.empty()) {
      return vexa::Error(
          Sprintf("json: cannot unmarshal %s into a value of type object", KindOf(v)));
    }
    return Mismatch(v, where, "object");
  }
  std::vector<bool> seen(dest.members().size());
  for (auto it = v.begin(); it != v.end(); ++it) {
    std::string field = Child(where, it.key());
    int found = Find(dest, it.key());
    if (found < 0) {
      if (opts.ignore_unknown) continue;
      return vexa::Error(Sprintf("json: unknown field %q", field));
    }
    // Two names that match the same member (say "name" and "Name") are a repeat as well.
    if (seen[found] && opts.refuse_duplicates) {
      return vexa::Error(Sprintf("json: duplicate field %q", field));
    }
    seen[found] = true;
    if (auto err = FillMember(it.value(), dest.members()[found], field, opts)) return err;
  }
  return std::nullopt;
}

// Reads the body (at most `limit` bytes, plus one to notice more) and finds its one value.
std::optional<vexa::Error> ReadOne(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit,
                                   const DecodeOptions& opts, Json* value, bool* trailing) {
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
  if (auto why = Parse(std::string_view(data).substr(start, end - start), opts, value)) {
    return BadBody(*why);
  }
  size_t k = end;
  while (k < data.size() && IsSpace(data[k])) ++k;
  *trailing = k < data.size() || over;
  return std::nullopt;
}

}  // namespace decode_impl

Members& Members::Add(std::string name, Kind kind, void* out, bool* present) {
  members_.push_back(Member{std::move(name), kind, out, present, nullptr, nullptr});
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
Members& Members::ObjectList(std::string name, std::function<void()> start,
                             std::function<void(Members& element)> element, bool* present) {
  Add(std::move(name), Kind::kObjects, nullptr, present);
  members_.back().start = std::move(start);
  members_.back().element = std::move(element);
  return *this;
}

std::optional<vexa::Error> Decode(httpx::ResponseWriter& w, httpx::Request& r, int64_t limit,
                                  Members& dest, const DecodeOptions& opts) {
  decode_impl::Json value;
  bool trailing = false;
  if (auto err = decode_impl::ReadOne(w, r, limit, opts, &value, &trailing)) return err;
  if (auto err = decode_impl::Fill(value, dest, "", opts)) {
    return decode_impl::BadBody(err->message());
  }
  if (trailing) return MakeStatusError(400, std::string(decode_impl::kMoreThanOne));
  return std::nullopt;
}

std::optional<vexa::Error> DecodeRaw(httpx::ResponseWriter& w, httpx::Request& r,
                                     int64_t limit, std::string* dest) {
  decode_impl::Json value;
  bool trailing = false;
  if (auto err = decode_impl::ReadOne(w, r, limit, DecodeOptions{}, &value, &trailing)) {
    return err;
  }
  auto text = Encode(value);
  if (!text.ok()) return decode_impl::BadBody(text.error().message());
  *dest = *text;
  if (trailing) return MakeStatusError(400, std::string(decode_impl::kMoreThanOne));
  return std::nullopt;
}

std::optional<vexa::Error> Unmarshal(std::string_view text, Members& dest,
                                     const DecodeOptions& opts) {
  size_t start = 0;
  while (start < text.size() && decode_impl::IsSpace(text[start])) ++start;
  size_t end = text.size();
  while (end > start && decode_impl::IsSpace(text[end - 1])) --end;
  if (start == end) return vexa::Error("json: no value");
  decode_impl::Json value;
  if (auto why = decode_impl::Parse(text.substr(start, end - start), opts, &value)) {
    return vexa::Error(*why);
  }
  return decode_impl::Fill(value, dest, "", opts);
}

}  // namespace vexa::jsonhttp
