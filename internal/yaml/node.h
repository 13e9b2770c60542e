// The YAML node tree every reader and writer of the program works on: scalars, sequences,
// ordered mappings and aliases, each with its position, style, tag and anchor.
//
// A Node is a handle: copies share the same node, so a caller can find a node deep in a
// document and change it in place (the comment-keeping edits rely on this). Clone() makes an
// independent deep copy. A default-constructed Node is "absent" (operator bool is false); the
// lookups return it when nothing is found.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "internal/base/result.h"

namespace vexa::yaml {

enum class Kind : uint8_t { kScalar, kSequence, kMapping, kAlias };

// How a scalar is (or was) written. kAny lets the emitter choose the plainest style that
// reads back as the same value.
enum class ScalarStyle : uint8_t { kAny, kPlain, kSingleQuoted, kDoubleQuoted, kLiteral, kFolded };

// Short forms of the core tags, as nodes carry them.
inline constexpr std::string_view kNullTag = "!!null";
inline constexpr std::string_view kBoolTag = "!!bool";
inline constexpr std::string_view kIntTag = "!!int";
inline constexpr std::string_view kFloatTag = "!!float";
inline constexpr std::string_view kStrTag = "!!str";
inline constexpr std::string_view kTimestampTag = "!!timestamp";
inline constexpr std::string_view kBinaryTag = "!!binary";
inline constexpr std::string_view kSeqTag = "!!seq";
inline constexpr std::string_view kMapTag = "!!map";
inline constexpr std::string_view kMergeTag = "!!merge";

class Node {
 public:
  Node() = default;  // absent
  // Scalars. Text becomes a !!str node (the emitter quotes it when it would read as another
  // type); the others become !!bool, !!int, !!float nodes in their canonical text.
  Node(const char* text);              // NOLINT: implicit so that m.Set("k", "v") reads well
  Node(std::string text);              // NOLINT
  Node(std::string_view text);         // NOLINT
  Node(bool b);                        // NOLINT
  template <typename I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool> &&
                                             !std::is_same_v<I, char>, int> = 0>
  Node(I i) : Node(FromInteger(static_cast<int64_t>(i), std::is_unsigned_v<I>,  // NOLINT
                               static_cast<uint64_t>(i))) {}
  Node(double d);                      // NOLINT

  // A scalar with this exact text and tag ("" = resolve the text as a plain scalar would).
  static Node Scalar(std::string value, std::string tag = {});
  static Node Null();
  static Node Sequence();
  static Node Mapping();
  // An alias of `target` (which should carry an anchor when emitted).
  static Node Alias(const Node& target);

  explicit operator bool() const { return d_ != nullptr; }
  // Same underlying node.
  bool Same(const Node& o) const { return d_ == o.d_; }

  Kind kind() const;
  bool IsScalar() const { return d_ && kind() == Kind::kScalar; }
  bool IsSequence() const { return d_ && kind() == Kind::kSequence; }
  bool IsMapping() const { return d_ && kind() == Kind::kMapping; }
  bool IsAlias() const { return d_ && kind() == Kind::kAlias; }
  // A null scalar (plain "", "~", "null"... or tagged !!null). An absent node is not null.
  bool IsNull() const;

  // The scalar text (empty for collections; for an alias, the anchor name it refers to).
  const std::string& value() const;
  void SetValue(std::string v);  // also resets the style to kAny

  // The tag in short form ("!!str", "!!int", "!local", "!<full:tag>" ...). For a node read
  // from text without an explicit tag this is the resolved tag, as a plain scalar's text or
  // the quoting decides.
  std::string Tag() const;
  // The tag as stored ("" for a plain scalar left to resolution).
  const std::string& RawTag() const;
  void SetTag(std::string tag);
  // Whether the tag was written explicitly in the text (and will be written back).
  bool tagged() const;
  void SetTagged(bool t);

  ScalarStyle style() const;
  void SetStyle(ScalarStyle s);
  // Collections written in flow style ([a, b], {a: b}).
  bool flow() const;
  void SetFlow(bool f);

  const std::string& anchor() const;
  void SetAnchor(std::string a);

  // The anchored node an alias refers to (absent for other kinds).
  Node AliasTarget() const;
  // Follows aliases to the node they refer to (the node itself for other kinds).
  Node Resolve() const;

  // 1-based position in the source text; 0 for built nodes.
  int line() const;
  int column() const;
  void SetPosition(int line, int column);
  // The byte offset of the same position in the text the node was read from (0 for built
  // nodes), so that a writer can splice into that text without counting characters again.
  size_t offset() const;
  void SetOffset(size_t offset);

  // Comments, kept for comment-keeping edits: the lines above the node, on its line, and
  // below it, each with its "#" markers (an empty line of a head or foot comment is a blank
  // line). The parser fills them: a mapping's comments above a pair sit on its key, a line
  // comment on the node that ends on that line.
  const std::string& HeadComment() const;
  const std::string& LineComment() const;
  const std::string& FootComment() const;
  void SetHeadComment(std::string c);
  void SetLineComment(std::string c);
  void SetFootComment(std::string c);

  // Children. For a sequence, the items; for a mapping, keys and values alternating.
  const std::vector<Node>& content() const;
  // Makes an absent node an empty mapping first.
  std::vector<Node>& mutable_content();

  // Sequences.
  size_t size() const;  // items of a sequence, pairs of a mapping, 0 otherwise
  Node operator[](size_t i) const;  // i-th item (absent when out of range)
  // Appends (an absent node becomes a sequence first); returns the stored item's handle.
  Node Append(Node item);

  // Mappings (own pairs only; merge keys are not followed here, see MergedPairs).
  Node KeyAt(size_t i) const;
  Node ValueAt(size_t i) const;
  // The value of the last pair whose key is the scalar `key`, following merge keys the way
  // readers do (own keys win over merged ones). Absent when there is none.
  Node Get(std::string_view key) const;
  bool Has(std::string_view key) const { return static_cast<bool>(Get(key)); }
  // Replaces the value of the first own pair with this key (keeping its position and key
  // node), or appends a new pair with a !!str key; an absent node becomes a mapping first.
  // Returns the stored value's handle, so `m.Set("list", Seq()).Append("a")` fills it in place.
  Node Set(std::string_view key, Node value);
  // Appends a pair with a !!str key without looking for one already there, for building a
  // mapping whose keys are known to differ (the keys of a map): Set looks through every pair,
  // which makes building a large mapping by Set take quadratic time. Returns the value's handle.
  Node Add(std::string_view key, Node value);
  // Removes every own pair with this key; true when one was removed.
  bool Remove(std::string_view key);

  // Orders this mapping's pairs by KeyLess of their keys (not its children's).
  void SortKeys();

  // Rewrites this node in place as a scalar with this text and tag, in the default style: its
  // anchor, position and comments stay (so do the handles that share it); any children or
  // alias it held are dropped.
  void BecomeScalar(std::string text, std::string tag = std::string(kStrTag));

  // An independent deep copy (aliases keep referring to their original targets).
  Node Clone() const;

 private:
  struct Data;
  static Node FromInteger(int64_t v, bool is_unsigned, uint64_t u);
  explicit Node(std::shared_ptr<Data> d) : d_(std::move(d)) {}
  std::shared_ptr<Data> d_;
};

// Natural key order, the order in which maps of the program's files are written: runs of
// digits compare by value ("key9" < "key10"), letters after other characters unless they
// follow a digit, otherwise by character.
bool KeyLess(std::string_view a, std::string_view b);

// Builders, so that callers write `yaml::Node m = yaml::Map(); m.Set("version", "v1");`.
inline Node Map() { return Node::Mapping(); }
inline Node Seq() { return Node::Sequence(); }
inline Node Null() { return Node::Null(); }
inline Node Str(std::string s) { return Node(std::move(s)); }

// The key/value pairs of a mapping as a reader sees them: merge keys ("<<") expanded in
// place, own keys winning over merged ones, earlier merge sources winning over later ones.
// Aliased mappings are followed. Fails (with the reader's wording) when a merge value is not
// a mapping or a sequence of mappings.
struct Pair {
  Node key;
  Node value;
};
Result<std::vector<Pair>> MergedPairs(const Node& mapping);

// A document of a stream: its root (absent for an empty document) and how it was delimited.
struct Document {
  Node root;
  bool explicit_start = false;  // "---" written
  bool explicit_end = false;    // "..." written
  std::string head_comment;     // the comment lines above the content, set apart by a blank line
};

}  // namespace vexa::yaml
