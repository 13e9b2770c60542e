// The node tree: construction, access, in-place edits and the merge-key view of mappings.
#include "internal/yaml/node.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "internal/yaml/resolve.h"

namespace vexa::yaml {

struct Node::Data {
  Kind kind = Kind::kScalar;
  ScalarStyle style = ScalarStyle::kAny;
  bool flow = false;
  bool tagged = false;
  int line = 0;
  int column = 0;
  size_t offset = 0;
  std::string value;
  std::string tag;
  std::string anchor;
  std::string head_comment, line_comment, foot_comment;
  std::vector<Node> content;
  std::shared_ptr<Data> alias;  // the anchored node, for aliases
};

namespace node_impl {
const std::string& EmptyString() {
  static const std::string* const kEmpty = new std::string();
  return *kEmpty;
}
const std::vector<Node>& EmptyContent() {
  static const std::vector<Node>* const kEmpty = new std::vector<Node>();
  return *kEmpty;
}
}  // namespace node_impl

Node Node::Scalar(std::string value, std::string tag) {
  auto d = std::make_shared<Data>();
  d->value = std::move(value);
  d->tag = std::move(tag);
  return Node(std::move(d));
}

Node::Node(const char* text) : Node(Scalar(text ? text : "", std::string(kStrTag))) {}
Node::Node(std::string text) : Node(Scalar(std::move(text), std::string(kStrTag))) {}
Node::Node(std::string_view text) : Node(Scalar(std::string(text), std::string(kStrTag))) {}
Node::Node(bool b) : Node(Scalar(b ? "true" : "false", std::string(kBoolTag))) {}
Node::Node(double d) : Node(Scalar(FormatFloat(d), std::string(kFloatTag))) {}

Node Node::FromInteger(int64_t v, bool is_unsigned, uint64_t u) {
  return Scalar(is_unsigned ? std::to_string(u) : std::to_string(v), std::string(kIntTag));
}

Node Node::Null() { return Scalar("null", std::string(kNullTag)); }

Node Node::Sequence() {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kSequence;
  return Node(std::move(d));
}

Node Node::Mapping() {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kMapping;
  return Node(std::move(d));
}

Node Node::Alias(const Node& target) {
  auto d = std::make_shared<Data>();
  d->kind = Kind::kAlias;
  d->alias = target.d_;
  if (target.d_) d->value = target.d_->anchor;
  return Node(std::move(d));
}

Kind Node::kind() const { return d_ ? d_->kind : Kind::kScalar; }

bool Node::IsNull() const {
  if (!d_ || d_->kind != Kind::kScalar) return false;
  if (!d_->tag.empty()) return d_->tag == kNullTag;
  if (d_->style != ScalarStyle::kAny && d_->style != ScalarStyle::kPlain) return false;
  return ResolveScalar(d_->value).type == Resolved::Type::kNull;
}

const std::string& Node::value() const { return d_ ? d_->value : node_impl::EmptyString(); }
void Node::SetValue(std::string v) {
  if (!d_) return;
  d_->value = std::move(v);
  d_->style = ScalarStyle::kAny;
}

std::string Node::Tag() const {
  if (!d_) return {};
  if (!d_->tag.empty()) return d_->tag;
  switch (d_->kind) {
    case Kind::kSequence:
      return std::string(kSeqTag);
    case Kind::kMapping:
      return std::string(kMapTag);
    case Kind::kAlias:
      return d_->alias ? Node(d_->alias).Tag() : std::string();
    case Kind::kScalar:
      break;
  }
  if (d_->style != ScalarStyle::kAny && d_->style != ScalarStyle::kPlain) {
    return std::string(kStrTag);
  }
  return ResolveScalar(d_->value).tag;
}

const std::string& Node::RawTag() const { return d_ ? d_->tag : node_impl::EmptyString(); }
void Node::SetTag(std::string tag) {
  if (d_) d_->tag = std::move(tag);
}
bool Node::tagged() const { return d_ && d_->tagged; }
void Node::SetTagged(bool t) {
  if (d_) d_->tagged = t;
}

ScalarStyle Node::style() const { return d_ ? d_->style : ScalarStyle::kAny; }
void Node::SetStyle(ScalarStyle s) {
  if (d_) d_->style = s;
}
bool Node::flow() const { return d_ && d_->flow; }
void Node::SetFlow(bool f) {
  if (d_) d_->flow = f;
}

const std::string& Node::anchor() const { return d_ ? d_->anchor : node_impl::EmptyString(); }
void Node::SetAnchor(std::string a) {
  if (d_) d_->anchor = std::move(a);
}

void Node::BecomeScalar(std::string text, std::string tag) {
  if (!d_) return;
  d_->kind = Kind::kScalar;
  d_->value = std::move(text);
  d_->tag = std::move(tag);
  d_->tagged = false;
  d_->style = ScalarStyle::kAny;
  d_->flow = false;
  d_->content.clear();
  d_->alias.reset();
}

Node Node::AliasTarget() const {
  if (!d_ || d_->kind != Kind::kAlias) return Node();
  return Node(d_->alias);
}

Node Node::Resolve() const {
  Node n = *this;
  // Alias chains cannot loop (an alias always refers to a finished, earlier node), but a
  // bound keeps a hand-built cycle from hanging.
  for (int i = 0; i < 1000 && n.IsAlias(); ++i) n = n.AliasTarget();
  return n;
}

int Node::line() const { return d_ ? d_->line : 0; }
int Node::column() const { return d_ ? d_->column : 0; }
void Node::SetPosition(int line, int column) {
  if (!d_) return;
  d_->line = line;
  d_->column = column;
}
size_t Node::offset() const { return d_ ? d_->offset : 0; }
void Node::SetOffset(size_t offset) {
  if (d_) d_->offset = offset;
}

const std::string& Node::HeadComment() const {
  return d_ ? d_->head_comment : node_impl::EmptyString();
}
const std::string& Node::LineComment() const {
  return d_ ? d_->line_comment : node_impl::EmptyString();
}
const std::string& Node::FootComment() const {
  return d_ ? d_->foot_comment : node_impl::EmptyString();
}
void Node::SetHeadComment(std::string c) {
  if (d_) d_->head_comment = std::move(c);
}
void Node::SetLineComment(std::string c) {
  if (d_) d_->line_comment = std::move(c);
}
void Node::SetFootComment(std::string c) {
  if (d_) d_->foot_comment = std::move(c);
}

const std::vector<Node>& Node::content() const {
  return d_ ? d_->content : node_impl::EmptyContent();
}
std::vector<Node>& Node::mutable_content() {
  if (!d_) *this = Mapping();
  return d_->content;
}

size_t Node::size() const {
  if (!d_) return 0;
  if (d_->kind == Kind::kSequence) return d_->content.size();
  if (d_->kind == Kind::kMapping) return d_->content.size() / 2;
  return 0;
}

Node Node::operator[](size_t i) const {
  if (!d_ || d_->kind != Kind::kSequence || i >= d_->content.size()) return Node();
  return d_->content[i];
}

Node Node::Append(Node item) {
  if (!d_) *this = Sequence();
  d_->content.push_back(std::move(item));
  return d_->content.back();
}

Node Node::KeyAt(size_t i) const {
  if (!d_ || d_->kind != Kind::kMapping || 2 * i + 1 >= d_->content.size()) return Node();
  return d_->content[2 * i];
}

Node Node::ValueAt(size_t i) const {
  if (!d_ || d_->kind != Kind::kMapping || 2 * i + 1 >= d_->content.size()) return Node();
  return d_->content[2 * i + 1];
}

namespace node_impl {
bool KeyIs(const Node& key, std::string_view text) {
  Node k = key.Resolve();
  return k.IsScalar() && k.value() == text;
}
bool IsMergeKey(const Node& key) {
  return key.IsScalar() && key.value() == "<<" && !key.tagged() &&
         (key.style() == ScalarStyle::kAny || key.style() == ScalarStyle::kPlain) &&
         (key.RawTag().empty() || key.RawTag() == kMergeTag);
}
}  // namespace node_impl

Node Node::Get(std::string_view key) const {
  Node m = Resolve();
  if (!m.IsMapping()) return Node();
  const auto& c = m.content();
  for (size_t i = c.size(); i >= 2; i -= 2) {
    if (!node_impl::IsMergeKey(c[i - 2]) && node_impl::KeyIs(c[i - 2], key)) return c[i - 1];
  }
  bool has_merge = false;
  for (size_t i = 0; i + 1 < c.size() && !has_merge; i += 2) {
    has_merge = node_impl::IsMergeKey(c[i]);
  }
  if (!has_merge) return Node();
  auto pairs = MergedPairs(m);
  if (!pairs.ok()) return Node();
  for (auto it = pairs->rbegin(); it != pairs->rend(); ++it) {
    if (node_impl::KeyIs(it->key, key)) return it->value;
  }
  return Node();
}

Node Node::Set(std::string_view key, Node value) {
  if (!d_) *this = Mapping();
  auto& c = d_->content;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (node_impl::KeyIs(c[i], key)) {
      c[i + 1] = std::move(value);
      return c[i + 1];
    }
  }
  c.push_back(Node(key));
  c.push_back(std::move(value));
  return c.back();
}

Node Node::Add(std::string_view key, Node value) {
  if (!d_) *this = Mapping();
  d_->content.push_back(Node(key));
  d_->content.push_back(std::move(value));
  return d_->content.back();
}

bool Node::Remove(std::string_view key) {
  if (!d_ || d_->kind != Kind::kMapping) return false;
  auto& c = d_->content;
  bool removed = false;
  for (size_t i = 0; i + 1 < c.size();) {
    if (node_impl::KeyIs(c[i], key)) {
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(i),
              c.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      removed = true;
    } else {
      i += 2;
    }
  }
  return removed;
}

Node Node::Clone() const {
  if (!d_) return Node();
  auto d = std::make_shared<Data>(*d_);
  for (auto& child : d->content) child = child.Clone();
  return Node(std::move(d));
}

namespace node_impl {

size_t KeyWidth(unsigned char c) {
  if ((c & 0x80) == 0) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 1;
}

// One character of a key for ordering: its code point and whether it is a letter or digit.
struct KeyRune {
  uint32_t cp;
  bool letter;
  bool digit;
};

std::vector<KeyRune> Runes(std::string_view s) {
  std::vector<KeyRune> out;
  for (size_t i = 0; i < s.size();) {
    size_t w = KeyWidth(static_cast<unsigned char>(s[i]));
    if (i + w > s.size()) w = 1;
    uint32_t cp = static_cast<unsigned char>(s[i]);
    if (w > 1) {
      cp &= (w == 2 ? 0x1F : w == 3 ? 0x0F : 0x07);
      for (size_t k = 1; k < w; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    bool ascii_letter = (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    out.push_back({cp, ascii_letter || cp >= 0xC0, cp >= '0' && cp <= '9'});
    i += w;
  }
  return out;
}

Error MergeError() {
  return Error("yaml: map merge requires map or sequence of maps as the value");
}

// The pairs of `mapping` with its merge keys expanded where they stand: a merged key is
// left out when the mapping has it itself or an earlier merge source already gave it.
Result<void> AppendPairs(const Node& mapping, int depth, std::vector<Pair>* out) {
  if (depth > 100) return Error("yaml: map merge nested too deeply");
  const auto& c = mapping.content();
  bool has_merge = false;
  for (size_t i = 0; i + 1 < c.size() && !has_merge; i += 2) has_merge = IsMergeKey(c[i]);
  if (!has_merge) {
    out->reserve(out->size() + c.size() / 2);
    for (size_t i = 0; i + 1 < c.size(); i += 2) out->push_back({c[i], c[i + 1]});
    return Ok();
  }
  std::unordered_set<std::string> taken;
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    Node k = c[i].Resolve();
    if (!IsMergeKey(c[i]) && k.IsScalar()) taken.insert(k.value());
  }
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (!IsMergeKey(c[i])) {
      out->push_back({c[i], c[i + 1]});
      continue;
    }
    std::vector<Node> sources;
    Node v = c[i + 1].Resolve();
    if (v.IsMapping()) {
      sources.push_back(v);
    } else if (v.IsSequence()) {
      for (const Node& item : v.content()) {
        Node s = item.Resolve();
        if (!s.IsMapping()) return MergeError();
        sources.push_back(s);
      }
    } else {
      return MergeError();
    }
    for (const Node& source : sources) {
      std::vector<Pair> sub;
      VEXA_CHECK(AppendPairs(source, depth + 1, &sub));
      for (auto& p : sub) {
        Node k = p.key.Resolve();
        if (k.IsScalar()) {
          if (taken.count(k.value())) continue;
          taken.insert(k.value());
        }
        out->push_back(std::move(p));
      }
    }
  }
  return Ok();
}

}  // namespace node_impl

bool KeyLess(std::string_view a, std::string_view b) {
  auto ar = node_impl::Runes(a), br = node_impl::Runes(b);
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i].cp == br[i].cp) {
      digits = ar[i].digit;
      continue;
    }
    bool al = ar[i].letter, bl = br[i].letter;
    if (al && bl) return ar[i].cp < br[i].cp;
    if (al || bl) return digits ? al : bl;
    // Runs of digits compare by value. A zero that follows a nonzero digit of the common
    // part is no leading zero, so the runs then compare with their zeros; otherwise leading
    // zeros do not count. Values are compared by length, then digit by digit, so that runs of
    // any length order correctly.
    bool significant_zeros = false;
    if (ar[i].cp == '0' || br[i].cp == '0') {
      for (size_t j = i; j-- > 0 && ar[j].digit;) {
        if (ar[j].cp != '0') {
          significant_zeros = true;
          break;
        }
      }
    }
    size_t ai = i, bi = i;
    while (ai < ar.size() && ar[ai].digit) ++ai;
    while (bi < br.size() && br[bi].digit) ++bi;
    size_t as = i, bs = i;
    if (!significant_zeros) {
      while (as < ai && ar[as].cp == '0') ++as;
      while (bs < bi && br[bs].cp == '0') ++bs;
    }
    if (ai - as != bi - bs) return ai - as < bi - bs;
    for (size_t k = 0; as + k < ai; ++k) {
      if (ar[as + k].cp != br[bs + k].cp) return ar[as + k].cp < br[bs + k].cp;
    }
    if (ai != bi) return ai < bi;
    return ar[i].cp < br[i].cp;
  }
  return ar.size() < br.size();
}

void Node::SortKeys() {
  if (!d_ || d_->kind != Kind::kMapping) return;
  std::vector<std::pair<Node, Node>> pairs;
  for (size_t i = 0; i + 1 < d_->content.size(); i += 2) {
    pairs.emplace_back(d_->content[i], d_->content[i + 1]);
  }
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return KeyLess(a.first.Resolve().value(), b.first.Resolve().value());
  });
  d_->content.clear();
  for (auto& p : pairs) {
    d_->content.push_back(std::move(p.first));
    d_->content.push_back(std::move(p.second));
  }
}

Result<std::vector<Pair>> MergedPairs(const Node& mapping) {
  Node m = mapping.Resolve();
  std::vector<Pair> out;
  if (!m.IsMapping()) return out;
  VEXA_CHECK(node_impl::AppendPairs(m, 0, &out));
  return out;
}

}  // namespace vexa::yaml
