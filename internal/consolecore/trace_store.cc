// The trace store: one fragment per trace and request appended to segment files, summaries and
// an attribute index in memory, whole oldest segments deleted beyond the byte bound.
#include "internal/consolecore/trace_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

#include <google/protobuf/util/json_util.h>

#include "internal/base/format.h"
#include "internal/consolecore/value_text.h"
#include "internal/debuglog/debuglog.h"
#include "internal/localfs/localfs.h"
#include "opentelemetry/proto/collector/trace/v1/trace_service.pb.h"
#include "opentelemetry/proto/trace/v1/trace.pb.h"

namespace vexa::console {

namespace otrace = opentelemetry::proto::trace::v1;
namespace ocommon = opentelemetry::proto::common::v1;
namespace oresource = opentelemetry::proto::resource::v1;
using ResourceSpansList = google::protobuf::RepeatedPtrField<otrace::ResourceSpans>;

namespace trace_store_impl {

// ---- cursor text ----

constexpr char kB64URL[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string EncodeB64URL(std::string_view in) {
  std::string out;
  out.reserve((in.size() * 4 + 2) / 3);
  size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    out += kB64URL[(n >> 18) & 63];
    out += kB64URL[(n >> 12) & 63];
    out += kB64URL[(n >> 6) & 63];
    out += kB64URL[n & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t n = uint8_t(in[i]) << 16;
    out += kB64URL[(n >> 18) & 63];
    out += kB64URL[(n >> 12) & 63];
  } else if (i + 2 == in.size()) {
    uint32_t n = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += kB64URL[(n >> 18) & 63];
    out += kB64URL[(n >> 12) & 63];
    out += kB64URL[(n >> 6) & 63];
  }
  return out;
}

int B64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

Result<std::string> DecodeB64URL(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    int v = B64Value(in[i]);
    if (v < 0) return Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(i));
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A lone final character carries fewer than 8 bits.
  if (in.size() % 4 == 1) {
    return Errorf("illegal base64 data at input byte %d", static_cast<int64_t>(in.size() - 1));
  }
  return out;
}

// ---- store records ----

// What the index costs in memory is counted as it grows and shrinks, so that it can be held to
// a share of the store's bound like the files are. The counts are estimates of the heap the
// standard containers take: their buffers by capacity, plus what the allocator adds to each
// block and what a hash table adds to each node.
inline constexpr int64_t kBlockOverhead = 16;
inline constexpr int64_t kNodeOverhead = 2 * sizeof(void*) + kBlockOverhead;  // link, hash, block

template <typename V>
int64_t HeapOf(const V& v) {
  if (v.capacity() == 0) return 0;
  return static_cast<int64_t>(v.capacity() * sizeof(typename V::value_type)) + kBlockOverhead;
}
inline int64_t HeapOf(const std::string& s) {
  // Short texts live inside the string itself.
  return s.capacity() > 15 ? static_cast<int64_t>(s.capacity() + 1) + kBlockOverhead : 0;
}

struct Segment {
  int id = 0;
  std::string path;
  int fd = -1;
  int64_t size = 0;
  // The index memory added while this was the segment being written.
  int64_t indexBytes = 0;
  std::vector<struct StoredTrace*> traceIDs;
};

struct FragmentRef {
  Segment* seg = nullptr;
  int64_t offset = 0;
  int64_t length = 0;
};

// A trace's raw id as two big-endian halves: ordering them orders the hex ids, without making
// the id text (the listings sort many candidates).
struct TraceKey {
  uint64_t hi = 0, lo = 0;
  bool operator==(const TraceKey&) const = default;
};
// Every bit of both halves reaches the low bits the table uses: ids that differ only in a few
// bytes (as counters and test ids do) must not share buckets.
struct TraceKeyHash {
  size_t operator()(const TraceKey& k) const {
    uint64_t x = k.hi ^ ((k.lo << 32) | (k.lo >> 32));
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return static_cast<size_t>(x);
  }
};

std::string HexID(uint64_t hi, uint64_t lo) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(32, '0');
  for (int i = 0; i < 16; ++i) {
    s[15 - i] = kHex[(hi >> (4 * i)) & 15];
    s[31 - i] = kHex[(lo >> (4 * i)) & 15];
  }
  return s;
}

// The key of a trace id text: exactly the 32 lower-case hex digits the store hands out.
std::optional<TraceKey> ParseHexID(std::string_view text) {
  if (text.size() != 32) return std::nullopt;
  TraceKey k;
  for (size_t i = 0; i < 32; ++i) {
    char c = text[i];
    uint64_t v;
    if (c >= '0' && c <= '9') {
      v = static_cast<uint64_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v = static_cast<uint64_t>(c - 'a' + 10);
    } else {
      return std::nullopt;
    }
    uint64_t& half = i < 16 ? k.hi : k.lo;
    half = (half << 4) | v;
  }
  return k;
}

struct TraceSet;

// One indexed pair of a trace: the set of the pair's traces and the trace's place in it.
struct IndexedPair {
  TraceSet* set = nullptr;
  size_t pos = 0;
};

struct StoredTrace {
  TraceKey key;
  Segment* first = nullptr;
  std::vector<FragmentRef> fragments;
  // The index entries that name this trace, each pair once, with the trace's place in them.
  std::vector<IndexedPair> indexed;
  // The root span's indexed pairs, its resource's first and then its own; of two pairs with one
  // key the later holds. The sets stay while the trace is in them.
  std::vector<const TraceSet*> root;
  size_t allPos = 0;  // place in the list of all traces
  int64_t spanCount = 0;
  uint64_t latestEnd = 0;
  bool hasRoot = false;
  std::string rootSpanName;

  std::string ID() const { return HexID(key.hi, key.lo); }
  // The root span's value of `key`; null when it has none.
  const std::string* RootValue(std::string_view key) const;
  TraceInfo Info() const;
  // The memory the trace itself holds, besides its entries in the sets.
  int64_t Bytes() const {
    return static_cast<int64_t>(sizeof(StoredTrace)) + kNodeOverhead + HeapOf(fragments) +
           HeapOf(indexed) + HeapOf(root) + HeapOf(rootSpanName);
  }
};

// A trace as the listings order it, held by value in the index so that choosing a page reads
// contiguous memory and touches a trace only when it is picked.
struct IndexEntry {
  int64_t ts;
  uint64_t hi, lo;
  StoredTrace* t;
};

// The traces under one attribute value (or all traces): unordered, removal by swapping with
// the last entry, each trace knowing its place.
struct TraceSet {
  std::vector<IndexEntry> entries;
  // The pair: the keys of the index tables that hold this set, which stay where they are while
  // the set exists. Null for the list of all traces.
  const std::string* key = nullptr;
  const std::string* value = nullptr;
  size_t size() const { return entries.size(); }
};

const std::string* StoredTrace::RootValue(std::string_view k) const {
  for (auto it = root.rbegin(); it != root.rend(); ++it) {
    if (*(*it)->key == k) return (*it)->value;
  }
  return nullptr;
}

TraceInfo StoredTrace::Info() const {
  TraceInfo t;
  t.traceId = ID();
  t.rootSpanName = rootSpanName;
  t.spanCount = spanCount;
  for (const TraceSet* set : root) t.indexedAttributes[*set->key] = *set->value;
  t.latestEndNanos = latestEnd;
  return t;
}

// ---- splitting and encoding ----

// One scope spans of the request and the spans of one trace in it.
struct ScopePart {
  const otrace::ScopeSpans* scope = nullptr;
  std::vector<const otrace::Span*> spans;
};
// One resource spans of the request and the scope parts of one trace in it.
struct ResourcePart {
  const otrace::ResourceSpans* rs = nullptr;
  std::vector<ScopePart> scopes;
};
struct TracePart {
  TraceKey key;
  std::vector<ResourcePart> resources;
  std::string bytes;
};

void PutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out += static_cast<char>(v | 0x80);
    v >>= 7;
  }
  out += static_cast<char>(v);
}
size_t VarintSize(uint64_t v) {
  size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}
size_t LenFieldSize(size_t len) { return 1 + VarintSize(len) + len; }
void PutLenField(std::string& out, int field, size_t len) {
  out += static_cast<char>((field << 3) | 2);
  PutVarint(out, len);
}

// Splits the resource spans by trace id, keeping the request's structure; traces in the order
// of their first span. Spans whose trace id is not 16 bytes long are dropped.
std::vector<TracePart> SplitByTrace(const ResourceSpansList& list) {
  std::vector<TracePart> parts;
  std::unordered_map<std::string, size_t> byRaw;
  for (const auto& rs : list) {
    for (const auto& ss : rs.scope_spans()) {
      for (const auto& span : ss.spans()) {
        if (span.trace_id().size() != 16) continue;
        auto [it, inserted] = byRaw.try_emplace(span.trace_id(), parts.size());
        if (inserted) {
          parts.emplace_back();
          TraceKey& key = parts.back().key;
          for (int i = 0; i < 8; ++i) {
            key.hi = (key.hi << 8) | uint8_t(span.trace_id()[i]);
            key.lo = (key.lo << 8) | uint8_t(span.trace_id()[8 + i]);
          }
        }
        TracePart& t = parts[it->second];
        if (t.resources.empty() || t.resources.back().rs != &rs) {
          t.resources.push_back(ResourcePart{&rs, {}});
        }
        auto& scopes = t.resources.back().scopes;
        if (scopes.empty() || scopes.back().scope != &ss) scopes.push_back(ScopePart{&ss, {}});
        scopes.back().spans.push_back(&span);
      }
    }
  }
  return parts;
}

// The encodings of resources, scopes and spans are computed once per request and shared by
// the fragments of every trace that uses them.
struct EncodeCache {
  std::unordered_map<const void*, std::string> bytes;
  const std::string& Of(const google::protobuf::MessageLite& m) {
    auto [it, inserted] = bytes.try_emplace(&m);
    if (inserted) m.SerializeToString(&it->second);
    return it->second;
  }
};

// Writes one trace's share of the request as a TracesData message.
bool EncodeTrace(TracePart& t, EncodeCache& cache) {
  std::string& out = t.bytes;
  for (const auto& rp : t.resources) {
    // Sizes first: the length prefixes come before the content.
    std::vector<size_t> scopeSizes;
    size_t rsSize = 0;
    if (rp.rs->has_resource()) rsSize += LenFieldSize(cache.Of(rp.rs->resource()).size());
    for (const auto& sp : rp.scopes) {
      size_t ssSize = 0;
      if (sp.scope->has_scope()) ssSize += LenFieldSize(cache.Of(sp.scope->scope()).size());
      for (const auto* span : sp.spans) {
        size_t n = span->ByteSizeLong();
        ssSize += LenFieldSize(n);
      }
      if (!sp.scope->schema_url().empty()) ssSize += LenFieldSize(sp.scope->schema_url().size());
      scopeSizes.push_back(ssSize);
      rsSize += LenFieldSize(ssSize);
    }
    if (!rp.rs->schema_url().empty()) rsSize += LenFieldSize(rp.rs->schema_url().size());

    PutLenField(out, 1, rsSize);
    if (rp.rs->has_resource()) {
      const std::string& r = cache.Of(rp.rs->resource());
      PutLenField(out, 1, r.size());
      out += r;
    }
    for (size_t i = 0; i < rp.scopes.size(); ++i) {
      const auto& sp = rp.scopes[i];
      PutLenField(out, 2, scopeSizes[i]);
      if (sp.scope->has_scope()) {
        const std::string& s = cache.Of(sp.scope->scope());
        PutLenField(out, 1, s.size());
        out += s;
      }
      for (const auto* span : sp.spans) {
        size_t n = static_cast<size_t>(span->GetCachedSize());
        PutLenField(out, 2, n);
        size_t at = out.size();
        out.resize(at + n);
        uint8_t* end = span->SerializeWithCachedSizesToArray(
            reinterpret_cast<uint8_t*>(out.data() + at));
        if (end != reinterpret_cast<uint8_t*>(out.data() + at + n)) return false;
      }
      if (!sp.scope->schema_url().empty()) {
        PutLenField(out, 3, sp.scope->schema_url().size());
        out += sp.scope->schema_url();
      }
    }
    if (!rp.rs->schema_url().empty()) {
      PutLenField(out, 3, rp.rs->schema_url().size());
      out += rp.rs->schema_url();
    }
  }
  return true;
}

// ---- merging on read ----

bool SameAttributes(const oresource::Resource& in, const oresource::Resource& out) {
  if (in.attributes_size() != out.attributes_size()) return false;
  for (const auto& a : in.attributes()) {
    std::string text = AnyValueText(a.value());
    bool found = false;
    for (const auto& b : out.attributes()) {
      if (b.key() == a.key() && AnyValueText(b.value()) == text) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool ResourcesMatch(const otrace::ResourceSpans& in, const otrace::ResourceSpans& out) {
  if (!in.has_resource() && !out.has_resource()) return true;
  if (in.has_resource() != out.has_resource()) return false;
  return SameAttributes(in.resource(), out.resource());
}

bool ScopesMatch(const otrace::ScopeSpans& in, const otrace::ScopeSpans& out) {
  if (!in.has_scope() && !out.has_scope()) return true;
  if (in.has_scope() != out.has_scope()) return false;
  return in.scope().name() == out.scope().name() && in.scope().version() == out.scope().version();
}

void MergeFragment(otrace::TracesData& frag, otrace::TracesData& out,
                   std::unordered_set<std::string>& seen) {
  for (auto& rs : *frag.mutable_resource_spans()) {
    otrace::ResourceSpans* outRS = nullptr;
    for (auto& ss : *rs.mutable_scope_spans()) {
      std::vector<otrace::Span*> taken;
      for (auto& span : *ss.mutable_spans()) {
        if (seen.insert(span.span_id()).second) taken.push_back(&span);
      }
      if (taken.empty()) continue;
      if (outRS == nullptr) {
        for (auto& cand : *out.mutable_resource_spans()) {
          if (ResourcesMatch(rs, cand)) {
            outRS = &cand;
            break;
          }
        }
        if (outRS == nullptr) {
          outRS = out.add_resource_spans();
          if (rs.has_resource()) *outRS->mutable_resource() = rs.resource();
          outRS->set_schema_url(rs.schema_url());
        }
      }
      otrace::ScopeSpans* outSS = nullptr;
      for (auto& cand : *outRS->mutable_scope_spans()) {
        if (ScopesMatch(ss, cand)) {
          outSS = &cand;
          break;
        }
      }
      if (outSS == nullptr) {
        outSS = outRS->add_scope_spans();
        if (ss.has_scope()) *outSS->mutable_scope() = ss.scope();
        outSS->set_schema_url(ss.schema_url());
      }
      for (auto* span : taken) *outSS->add_spans() = std::move(*span);
    }
  }
}

}  // namespace trace_store_impl

namespace tsi = trace_store_impl;

// ---- cursor ----

std::string TraceCursor::String() const {
  return tsi::EncodeB64URL(std::to_string(timestampNanos) + ":" + traceID);
}

Result<TraceCursor> ParseTraceCursor(std::string_view text) {
  VEXA_TRY(auto raw, tsi::DecodeB64URL(text));
  size_t colon = raw.find(':');
  if (colon == std::string::npos || colon + 1 == raw.size()) return Error("not a trace cursor");
  std::string num = raw.substr(0, colon);
  int64_t n = 0;
  const char* b = num.data();
  const char* e = num.data() + num.size();
  const char* p = b;
  if (p != e && *p == '+') ++p;  // a leading plus is read as a sign too
  auto res = std::from_chars(p, e, n);
  if (num.empty() || res.ec == std::errc::invalid_argument || res.ptr != e ||
      (p != b && p < e && *p == '-')) {
    return Errorf("strconv.ParseInt: parsing %s: invalid syntax", Quote(num));
  }
  if (res.ec == std::errc::result_out_of_range) {
    return Errorf("strconv.ParseInt: parsing %s: value out of range", Quote(num));
  }
  return TraceCursor{n, raw.substr(colon + 1)};
}

std::string TraceInfo::Timestamp() const {
  auto ns = std::chrono::nanoseconds(static_cast<int64_t>(latestEndNanos));
  return localfs::FormatRFC3339NanoLocal(std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(ns)));
}

const std::vector<std::string>& ConsoleTraceKeys() {
  static const std::vector<std::string> keys = {
      "vexa.debug.id",       "vexa.debug.auto",        "service.name",    "vexa.component.type",
      "vexa.component.id",   "gen_ai.conversation.id", "gen_ai.agent.id"};
  return keys;
}

// ---- the store ----

struct TraceStorage::Impl {
  // The files are written in this many segments of the bound, and the oldest whole segment is
  // what eviction removes.
  static constexpr int64_t kSegmentsPerBound = 16;
  // The index may hold as much memory as the files hold bytes, plus this much, so that a small
  // store keeps as many traces as its files do.
  static constexpr int64_t kIndexAllowance = 1 << 20;

  std::shared_mutex mu;
  std::string dir;
  int64_t maxBytes = 0;
  int64_t segmentBytes = 0;
  std::optional<std::unordered_set<std::string>> indexableKeys;
  bool closed = false;
  std::deque<std::unique_ptr<tsi::Segment>> segments;
  int nextSegmentID = 0;
  int64_t storedBytes = 0;
  // The index in memory is held to its own bound as the files are to theirs: past it, the
  // oldest segments go with their traces.
  int64_t maxIndexBytes = 0;
  int64_t indexBytes = 0;
  std::unordered_map<tsi::TraceKey, tsi::StoredTrace, tsi::TraceKeyHash> traces;
  std::unordered_map<std::string, std::unordered_map<std::string, tsi::TraceSet>> attributeIndex;
  tsi::TraceSet all;  // every stored trace, for the plain listing

  bool Indexable(const std::string& key) const {
    return !indexableKeys || indexableKeys->count(key) > 0;
  }

  // Appends to a vector of the index, counting any growth of its buffer.
  template <typename V, typename T>
  void Push(V& v, T&& item) {
    int64_t before = tsi::HeapOf(v);
    v.push_back(std::forward<T>(item));
    indexBytes += tsi::HeapOf(v) - before;
  }
  // Gives back most of a set's buffer once it is mostly empty, so a value that once had many
  // traces does not keep their room.
  void Trim(tsi::TraceSet& set) {
    if (set.entries.capacity() < 64 || set.entries.size() * 4 > set.entries.capacity()) return;
    int64_t before = tsi::HeapOf(set.entries);
    set.entries.shrink_to_fit();
    indexBytes += tsi::HeapOf(set.entries) - before;
  }
  // What one value's set costs besides its entries: the node of the value table and the text.
  static int64_t ValueBytes(const std::string& value) {
    return static_cast<int64_t>(sizeof(std::string) + sizeof(tsi::TraceSet)) + tsi::kNodeOverhead +
           tsi::HeapOf(value);
  }
  // The same for a key: the node of the key table with its value table.
  static int64_t KeyBytes(const std::string& key) {
    return static_cast<int64_t>(sizeof(std::string) +
                                sizeof(std::unordered_map<std::string, tsi::TraceSet>)) +
           tsi::kNodeOverhead + tsi::HeapOf(key);
  }

  Result<void> CreateSegment() {
    std::string path = dir + "/" + Sprintf("%d.seg", static_cast<int64_t>(nextSegmentID));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Errorf("creating trace segment: %w", SysError(errno, "open", path));
    auto seg = std::make_unique<tsi::Segment>();
    seg->id = nextSegmentID++;
    seg->path = path;
    seg->fd = fd;
    segments.push_back(std::move(seg));
    return Ok();
  }

  Result<tsi::FragmentRef> Write(const std::string& bytes) {
    tsi::Segment* cur = segments.back().get();
    // A segment also ends once its traces have taken their share of the index's bound, so
    // that evicting segments can always bring the index back under it.
    if (cur->size > 0 && (cur->size >= segmentBytes || cur->indexBytes >= maxIndexBytes / kSegmentsPerBound)) {
      VEXA_CHECK(CreateSegment());
      cur = segments.back().get();
    }
    int64_t offset = cur->size;
    size_t done = 0;
    int err = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(cur->fd, bytes.data() + done, bytes.size() - done,
                           static_cast<off_t>(offset + static_cast<int64_t>(done)));
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errno;
        break;
      }
      if (n == 0) break;
      done += static_cast<size_t>(n);
    }
    cur->size += static_cast<int64_t>(done);
    storedBytes += static_cast<int64_t>(done);
    if (err != 0) return Errorf("writing trace segment: %w", SysError(err, "write", cur->path));
    if (done < bytes.size()) return Error("writing trace segment: short write");
    return tsi::FragmentRef{cur, offset, static_cast<int64_t>(bytes.size())};
  }

  static tsi::IndexEntry EntryOf(tsi::StoredTrace* t) {
    return tsi::IndexEntry{static_cast<int64_t>(t->latestEnd), t->key.hi, t->key.lo, t};
  }

  void IndexAttributes(tsi::StoredTrace* t,
                       const google::protobuf::RepeatedPtrField<ocommon::KeyValue>& attrs) {
    for (const auto& kv : attrs) {
      if (!Indexable(kv.key())) continue;
      std::string text = AnyValueText(kv.value());
      // Most spans of a trace repeat the pairs of its earlier spans: look at the trace first.
      bool known = false;
      for (const auto& p : t->indexed) {
        if (*p.set->value == text && *p.set->key == kv.key()) {
          known = true;
          break;
        }
      }
      if (known) continue;
      auto [kit, newKey] = attributeIndex.try_emplace(kv.key());
      if (newKey) indexBytes += KeyBytes(kit->first);
      auto [vit, newValue] = kit->second.try_emplace(std::move(text));
      tsi::TraceSet& set = vit->second;
      if (newValue) {
        set.key = &kit->first;
        set.value = &vit->first;
        indexBytes += ValueBytes(vit->first);
      }
      Push(set.entries, EntryOf(t));
      Push(t->indexed, tsi::IndexedPair{&set, set.entries.size() - 1});
    }
  }

  // The set of a pair the trace is in; null when it is not.
  static const tsi::TraceSet* SetOf(const tsi::StoredTrace* t, const std::string& key,
                                    const std::string& value) {
    for (const auto& p : t->indexed) {
      if (*p.set->value == value && *p.set->key == key) return p.set;
    }
    return nullptr;
  }

  // Keeps the copies of the trace's timestamp in the index current.
  void Retime(tsi::StoredTrace* t) {
    const int64_t ts = static_cast<int64_t>(t->latestEnd);
    all.entries[t->allPos].ts = ts;
    for (const auto& p : t->indexed) p.set->entries[p.pos].ts = ts;
  }

  // Removes entry `pos` of `set`, moving the last entry into its place.
  void Unlink(tsi::TraceSet& set, size_t pos, bool isAll) {
    size_t last = set.entries.size() - 1;
    if (pos != last) {
      set.entries[pos] = set.entries[last];
      tsi::StoredTrace* moved = set.entries[pos].t;
      if (isAll) {
        moved->allPos = pos;
      } else {
        for (auto& p : moved->indexed) {
          if (p.set == &set) {
            p.pos = pos;
            break;
          }
        }
      }
    }
    set.entries.pop_back();
    Trim(set);
  }

  // The root span's pairs, as the sets IndexAttributes has just put the trace in.
  void CollectRoot(tsi::StoredTrace* t,
                   const google::protobuf::RepeatedPtrField<ocommon::KeyValue>& attrs) {
    for (const auto& kv : attrs) {
      if (!Indexable(kv.key())) continue;
      if (const tsi::TraceSet* set = SetOf(t, kv.key(), AnyValueText(kv.value()))) Push(t->root, set);
    }
  }

  void AddToSummary(tsi::StoredTrace* t, const tsi::TracePart& part) {
    for (const auto& rp : part.resources) {
      if (rp.rs->has_resource()) IndexAttributes(t, rp.rs->resource().attributes());
      for (const auto& sp : rp.scopes) {
        for (const auto* span : sp.spans) {
          IndexAttributes(t, span->attributes());
          t->spanCount++;
          t->latestEnd = std::max<uint64_t>(t->latestEnd, span->end_time_unix_nano());
          if (!t->hasRoot && span->parent_span_id().empty()) {
            t->hasRoot = true;
            int64_t before = tsi::HeapOf(t->rootSpanName);
            t->rootSpanName = span->name();
            indexBytes += tsi::HeapOf(t->rootSpanName) - before;
            if (rp.rs->has_resource()) CollectRoot(t, rp.rs->resource().attributes());
            CollectRoot(t, span->attributes());
          }
        }
      }
    }
    Retime(t);
  }

  void RemoveTrace(tsi::StoredTrace* t) {
    for (const auto& p : t->indexed) {
      Unlink(*p.set, p.pos, false);
      if (!p.set->entries.empty()) continue;
      // The set's texts are the keys of the tables: find the nodes, then erase them by place.
      auto kit = attributeIndex.find(*p.set->key);
      if (kit == attributeIndex.end()) continue;
      auto vit = kit->second.find(*p.set->value);
      if (vit == kit->second.end()) continue;
      indexBytes -= ValueBytes(vit->first) + tsi::HeapOf(vit->second.entries);
      kit->second.erase(vit);
      if (!kit->second.empty()) continue;
      indexBytes -= KeyBytes(kit->first);
      attributeIndex.erase(kit);
    }
    Unlink(all, t->allPos, true);
    indexBytes -= t->Bytes();
    traces.erase(t->key);
  }

  void Evict() {
    while ((storedBytes > maxBytes || indexBytes > maxIndexBytes) && segments.size() >= 2) {
      std::unique_ptr<tsi::Segment> seg = std::move(segments.front());
      segments.pop_front();
      storedBytes -= seg->size;
      indexBytes -= tsi::HeapOf(seg->traceIDs);
      for (tsi::StoredTrace* t : seg->traceIDs) {
        if (t->first == seg.get()) RemoveTrace(t);
      }
      std::string failures;
      if (::close(seg->fd) != 0) failures = SysError(errno, "close", seg->path).message();
      if (::unlink(seg->path.c_str()) != 0) {
        if (!failures.empty()) failures += "\n";
        failures += SysError(errno, "remove", seg->path).message();
      }
      if (!failures.empty()) {
        debuglog::DebugLog("deleting trace segment %s failed: %v", seg->path, failures);
      }
    }
  }

  Result<void> Store(const ResourceSpansList& list) {
    std::vector<tsi::TracePart> parts = tsi::SplitByTrace(list);
    if (parts.empty()) {
      return Ok();
    }
    tsi::EncodeCache cache;
    for (auto& p : parts) {
      if (!tsi::EncodeTrace(p, cache)) {
        return Errorf("encoding spans of trace %s: %w", tsi::HexID(p.key.hi, p.key.lo), Error("message changed while encoding"));
      }
    }
    std::unique_lock lock(mu);
    if (closed) return Ok();
    for (auto& p : parts) {
      VEXA_TRY(auto ref, Write(p.bytes));
      const int64_t indexBefore = indexBytes;
      auto [it, inserted] = traces.try_emplace(p.key);
      tsi::StoredTrace* t = &it->second;
      if (inserted) {
        t->key = p.key;
        t->first = ref.seg;
        indexBytes += t->Bytes();
        Push(ref.seg->traceIDs, t);
        Push(all.entries, EntryOf(t));
        t->allPos = all.entries.size() - 1;
      }
      Push(t->fragments, ref);
      AddToSummary(t, p);
      ref.seg->indexBytes += std::max<int64_t>(0, indexBytes - indexBefore);
      Evict();
    }
    return Ok();
  }

  using Cand = tsi::IndexEntry;
  static bool Later(const Cand& a, const Cand& b) {
    // Heap order: the newest (then the smallest id) comes out first.
    if (a.ts != b.ts) return a.ts < b.ts;
    if (a.hi != b.hi) return a.hi > b.hi;
    return a.lo > b.lo;
  }

  // The time and cursor tests of a page, on one candidate.
  static bool Includes(const Cand& c, const TracePage& page, bool hasFrom, int64_t from,
                       bool hasTo, int64_t to) {
    const int64_t ts = c.ts;
    if (hasFrom && ts < from) return false;
    if (hasTo && ts >= to) return false;
    if (page.after) {
      if (ts > page.after->timestampNanos) return false;
      if (ts == page.after->timestampNanos && !(c.t->ID() > page.after->traceID)) return false;
    }
    return true;
  }

  // Page selection: the candidates that pass the time and cursor tests (and `extra`, tested
  // lazily in listing order so a page costs only as many tests as it needs), newest first,
  // then by id; a next cursor when more pass than the limit.
  template <typename Out, typename Conv, typename Extra>
  TracePageResult<Out> SelectPage(const std::vector<Cand>& candidates, const TracePage& page,
                                  Conv conv, Extra extra) {
    size_t limit = page.Limit > 0 ? static_cast<size_t>(page.Limit) : 100;
    auto nanos = [](std::chrono::system_clock::time_point tp) {
      return std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
    };
    const bool hasFrom = page.From != std::chrono::system_clock::time_point{};
    const bool hasTo = page.To != std::chrono::system_clock::time_point{};
    const int64_t from = nanos(page.From), to = nanos(page.To);
    std::vector<Cand> heap;
    heap.reserve(candidates.size());
    for (const Cand& c : candidates) {
      if (Includes(c, page, hasFrom, from, hasTo, to)) heap.push_back(c);
    }
    std::make_heap(heap.begin(), heap.end(), Later);
    std::vector<tsi::StoredTrace*> picked;
    bool more = false;
    while (!heap.empty()) {
      std::pop_heap(heap.begin(), heap.end(), Later);
      tsi::StoredTrace* t = heap.back().t;
      heap.pop_back();
      if (!extra(t)) continue;
      if (picked.size() == limit) {
        more = true;
        break;
      }
      picked.push_back(t);
    }
    TracePageResult<Out> res;
    if (more) {
      res.next = TraceCursor{static_cast<int64_t>(picked.back()->latestEnd), picked.back()->ID()}.String();
    }
    res.items.reserve(picked.size());
    for (tsi::StoredTrace* t : picked) res.items.push_back(conv(t));
    return res;
  }
};

TraceStorage::TraceStorage(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TraceStorage::~TraceStorage() {
  // Files are closed; the folder is removed only by Close.
  if (impl_) {
    for (auto& s : impl_->segments) ::close(s->fd);
  }
}

Result<std::shared_ptr<TraceStorage>> TraceStorage::Open(
    const std::string& dir, int64_t maxBytes,
    std::optional<std::vector<std::string>> indexableKeys) {
  if (maxBytes <= 0) return Errorf("trace storage limit must be at least 1 byte, got %d", maxBytes);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return Errorf("creating trace storage directory: %w", SysError(ec.value(), "mkdir", dir));
  }
  ::chmod(dir.c_str(), 0700);
  auto impl = std::make_unique<Impl>();
  impl->dir = dir;
  impl->maxBytes = maxBytes;
  impl->segmentBytes = maxBytes / Impl::kSegmentsPerBound;
  impl->maxIndexBytes = maxBytes + Impl::kIndexAllowance;
  if (indexableKeys) {
    impl->indexableKeys.emplace(indexableKeys->begin(), indexableKeys->end());
  }
  VEXA_CHECK(impl->CreateSegment());
  return std::shared_ptr<TraceStorage>(new TraceStorage(std::move(impl)));
}

Result<void> TraceStorage::StoreTrace(const OtlpTracesData* data) {
  if (data == nullptr) return Ok();
  return impl_->Store(data->resource_spans());
}

Result<void> TraceStorage::StoreExport(
    const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& request) {
  return impl_->Store(request.resource_spans());
}

Result<std::unique_ptr<OtlpTracesData>> TraceStorage::GetTrace(std::string_view traceID) {
  std::vector<std::string> buffers;
  {
    std::shared_lock lock(impl_->mu);
    std::optional<tsi::TraceKey> key = tsi::ParseHexID(traceID);
    auto it = key ? impl_->traces.find(*key) : impl_->traces.end();
    if (it == impl_->traces.end()) return std::unique_ptr<OtlpTracesData>();
    for (const auto& f : it->second.fragments) {
      std::string buf(static_cast<size_t>(f.length), '\0');
      size_t done = 0;
      while (done < buf.size()) {
        ssize_t n = ::pread(f.seg->fd, buf.data() + done, buf.size() - done,
                            static_cast<off_t>(f.offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Errorf("reading trace segment: %w", SysError(errno, "read", f.seg->path));
        if (n == 0) return Error("reading trace segment: EOF");
        done += static_cast<size_t>(n);
      }
      buffers.push_back(std::move(buf));
    }
  }
  auto out = std::make_unique<OtlpTracesData>();
  std::unordered_set<std::string> seen;
  for (const auto& b : buffers) {
    otrace::TracesData frag;
    if (!frag.ParseFromString(b)) {
      return Errorf("decoding spans of trace %s: %w", traceID, Error("cannot parse invalid wire-format data"));
    }
    tsi::MergeFragment(frag, *out, seen);
  }
  return out;
}

Result<std::optional<std::string>> TraceStorage::GetTraceJSON(std::string_view traceID) {
  VEXA_TRY(auto data, GetTrace(traceID));
  if (!data) return std::optional<std::string>();
  std::string json;
  auto st = google::protobuf::util::MessageToJsonString(*data, &json);
  if (!st.ok()) return Error(kErrTraceJSON);
  return std::optional<std::string>(std::move(json));
}

TracePageResult<TraceInfo> TraceStorage::ListTraces(const TracePage& page) {
  std::shared_lock lock(impl_->mu);
  return impl_->SelectPage<TraceInfo>(
      impl_->all.entries, page, [](tsi::StoredTrace* t) { return t->Info(); }, [](tsi::StoredTrace*) { return true; });
}

TracePageResult<std::string> TraceStorage::SearchTracesByAttribute(std::string_view key,
                                                                   std::string_view value,
                                                                   const TracePage& page) {
  std::shared_lock lock(impl_->mu);
  static const std::vector<tsi::IndexEntry> kNone;
  const std::vector<tsi::IndexEntry>* cands = &kNone;
  auto kit = impl_->attributeIndex.find(std::string(key));
  if (kit != impl_->attributeIndex.end()) {
    auto vit = kit->second.find(std::string(value));
    if (vit != kit->second.end()) cands = &vit->second.entries;
  }
  return impl_->SelectPage<std::string>(
      *cands, page, [](tsi::StoredTrace* t) { return t->ID(); }, [](tsi::StoredTrace*) { return true; });
}

TracePageResult<TraceInfo> TraceStorage::QueryTraces(
    const std::map<std::string, std::string>& attributes, bool rootSpansOnly,
    const TracePage& page) {
  std::shared_lock lock(impl_->mu);
  static const std::vector<tsi::IndexEntry> kNone;
  std::vector<const tsi::TraceSet*> sets;
  bool missing = attributes.empty();
  for (const auto& [k, v] : attributes) {
    auto kit = impl_->attributeIndex.find(k);
    if (kit == impl_->attributeIndex.end()) { missing = true; break; }
    auto vit = kit->second.find(v);
    if (vit == kit->second.end()) { missing = true; break; }
    sets.push_back(&vit->second);
  }
  if (missing) {
    return impl_->SelectPage<TraceInfo>(
        kNone, page, [](tsi::StoredTrace* t) { return t->Info(); }, [](tsi::StoredTrace*) { return true; });
  }
  std::sort(sets.begin(), sets.end(),
            [](const tsi::TraceSet* a, const tsi::TraceSet* b) { return a->size() < b->size(); });
  auto matches = [&](tsi::StoredTrace* t) {
    for (size_t i = 1; i < sets.size(); ++i) {
      bool in = false;
      for (const auto& p : t->indexed) {
        if (p.set == sets[i]) {
          in = true;
          break;
        }
      }
      if (!in) return false;
    }
    if (!rootSpansOnly) return true;
    if (!t->hasRoot) return false;
    for (const auto& [k, v] : attributes) {
      const std::string* value = t->RootValue(k);
      if (value == nullptr || *value != v) return false;
    }
    return true;
  };
  return impl_->SelectPage<TraceInfo>(
      sets.front()->entries, page, [](tsi::StoredTrace* t) { return t->Info(); }, matches);
}

TraceStats TraceStorage::GetStats() {
  std::shared_lock lock(impl_->mu);
  return TraceStats{static_cast<int64_t>(impl_->traces.size()),
                    static_cast<int64_t>(impl_->attributeIndex.size()), impl_->maxBytes,
                    impl_->storedBytes, impl_->indexBytes};
}

Result<void> TraceStorage::Close() {
  std::unique_lock lock(impl_->mu);
  if (impl_->closed) return Ok();
  impl_->closed = true;
  impl_->traces.clear();
  impl_->attributeIndex.clear();
  impl_->all.entries = {};
  impl_->indexBytes = 0;
  std::vector<std::string> failures;
  for (auto& s : impl_->segments) {
    if (::close(s->fd) != 0) failures.push_back(SysError(errno, "close", s->path).message());
  }
  impl_->segments.clear();
  impl_->storedBytes = 0;
  std::error_code ec;
  std::filesystem::remove_all(impl_->dir, ec);
  if (ec) failures.push_back(SysError(ec.value(), "unlinkat", impl_->dir).message());
  if (failures.empty()) return Ok();
  std::string text;
  for (size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) text += "\n";
    text += failures[i];
  }
  return Error(text);
}

}  // namespace vexa::console
