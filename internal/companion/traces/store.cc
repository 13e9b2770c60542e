// The store reader: the console's trace store answered in process. Every listing rests on one
// bounded scan of the store's newest traces, whose facts are derived once per listing state
// and kept in a byte-bounded cache; pages are cut out of what one scan holds.
#include <algorithm>
#include <charconv>
#include <limits>

#include "internal/base/base64.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/base/text.h"
#include "internal/base/timefmt.h"
#include "internal/companion/traces/internal.h"

namespace vexa::companion::traces::detail {

namespace {

// Digits with an optional sign.
bool IsDecimal(std::string_view s) {
  size_t i = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (i == s.size()) return false;
  return std::all_of(s.begin() + static_cast<ptrdiff_t>(i), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A decimal integer with an optional sign; nothing on any other text or past the 64-bit range.
std::optional<int64_t> Integer(std::string_view s) {
  if (!IsDecimal(s)) return std::nullopt;
  int64_t v = 0;
  std::string_view body = s.substr(s[0] == '+' ? 1 : 0);
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
  if (ec != std::errc() || ptr != body.data() + body.size()) return std::nullopt;
  return v;
}

// The same, with numbers past the range held at its ends.
std::optional<int64_t> ClampedInteger(std::string_view s) {
  if (auto v = Integer(s)) return v;
  if (!IsDecimal(s)) return std::nullopt;
  return s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::vector<std::string> Values(const url::Values& q, const std::string& key) {
  std::vector<std::string> out;
  auto [first, last] = q.equal_range(key);
  for (auto it = first; it != last; ++it) {
    if (!it->second.empty()) out.push_back(it->second);
  }
  return out;
}

bool Among(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

void WriteHeaderMembers(json::Writer& w, const PageHeader& h) {
  w.Key("total").Int(h.Total);
  if (h.TotalIsLowerBound) w.Key("totalIsLowerBound").Bool(true);
  if (h.Next) w.Key("next").String(*h.Next);
  if (h.SortedWithin) w.Key("sortedWithin").Int(*h.SortedWithin);
}

}  // namespace

std::string Token(const Window& w) { return EncodeBase64URL(std::to_string(w.skip) + ":" + w.cursor); }

std::optional<Window> WindowOf(std::string_view token) {
  std::string text;
  if (!DecodeBase64URL(token, &text)) return std::nullopt;
  size_t colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto skip = Integer(std::string_view(text).substr(0, colon));
  if (!skip || *skip < 0) return std::nullopt;
  return Window{text.substr(colon + 1), *skip};
}

std::string ListCursor::String() const {
  std::string s = "s:" + std::to_string(offset);
  if (!window.zero()) s += ":" + Token(window);
  return s;
}

Error StoreFailure(const Error& err, const std::string& words) {
  if (Is(err, kErrNotOpen)) return HTTPError(503, kStoreNotOpen);
  return HTTPError(502, Sprintf("the console's trace store %s: %v", words, err.message()));
}

StoreReads::StoreReads(std::shared_ptr<Store> store)
    : facts([] { return max_remembered_bytes.load(); },
            [](const FactsRef& f) { return spans::FactsSize(*f); }),
      turns([] { return kTurnsBudget; }, [](const spans::Turn& t) { return spans::TurnSize(t); }),
      store_(std::move(store)) {}

void StoreReads::ServeHTTP(httpx::ResponseWriter& w, const httpx::Request& r) {
  auto served = Serve(w, r);
  if (!served.ok()) Fail(w, served.error());
}

Result<void> StoreReads::Serve(httpx::ResponseWriter& w, const httpx::Request& r) {
  if (r.method != "GET") return HTTPError(404, "not found");
  const std::string& path = r.raw_path.empty() ? r.path : r.raw_path;
  url::Values q = url::ParseQueryLenient(r.raw_query);
  if (path == "/traces") return TraceList(w, q);
  if (path.starts_with("/traces/")) return Trace(w, path.substr(8));
  // Flows and conversations are not read from the store yet.
  return HTTPError(404, "not found");
}

Result<Period> StoreReads::PeriodOf(const url::Values& q) {
  Period p;
  for (const char* key : {"from", "to"}) {
    std::string v = First(q, key);
    if (v.empty()) continue;
    auto t = ParseRFC3339(v);
    if (!t.ok()) return HTTPError(400, Sprintf("%s must be an RFC 3339 time, not '%s'", key, v));
    (std::string_view(key) == "from" ? p.from : p.to) = *t;
  }
  if (p.from != Clock::time_point{} && p.to != Clock::time_point{} && !(p.from < p.to)) {
    return HTTPError(400, "from must be before to");
  }
  return p;
}

Result<int64_t> StoreReads::LimitOf(const url::Values& q) {
  std::string v = First(q, "limit");
  if (v.empty()) return int64_t{50};
  auto n = Integer(v);
  if (!n || *n <= 0) return HTTPError(400, Sprintf("limit must be a whole number from 1, not '%s'", v));
  return *n;
}

Result<ListCursor> StoreReads::CursorOf(const url::Values& q) {
  std::string v = First(q, "cursor");
  if (v.empty()) return ListCursor{};
  auto refuse = [&] { return HTTPError(400, Sprintf("cursor '%s' is not one this list gave", v)); };
  std::vector<std::string> parts;
  size_t first = v.find(':');
  if (first == std::string::npos) return refuse();
  parts.push_back(v.substr(0, first));
  size_t second = v.find(':', first + 1);
  if (second == std::string::npos) {
    parts.push_back(v.substr(first + 1));
  } else {
    parts.push_back(v.substr(first + 1, second - first - 1));
    parts.push_back(v.substr(second + 1));
  }
  if (parts[0] != "s") return refuse();
  auto offset = Integer(parts[1]);
  if (!offset || *offset < 0) return refuse();
  ListCursor c;
  c.offset = *offset;
  if (parts.size() == 3) {
    auto w = WindowOf(parts[2]);
    if (!w) return refuse();
    c.window = *w;
  }
  return c;
}

std::map<std::string, std::string> StoreReads::StoreAttributes(const url::Values& q) {
  std::map<std::string, std::string> f;
  if (std::string session = First(q, "session"); !session.empty()) f["gen_ai.conversation.id"] = session;
  if (auto services = Values(q, "service"); services.size() == 1) f["service.name"] = services.front();
  return f;
}

Result<ScanResult> StoreReads::Scan(const std::map<std::string, std::string>& filters,
                                    const Period& period, const Window& from) {
  ScanResult out;
  int64_t bytes = 0;
  std::string cursor = from.cursor;
  int64_t skip = from.skip;
  for (;;) {
    Page page{period.from, period.to, kScanPage, cursor};
    auto listed = store_->Traces(filters, page);
    if (!listed.ok()) return StoreFailure(listed.error(), "could not be read");
    for (size_t a = static_cast<size_t>(std::max<int64_t>(skip, 0)); a < listed->traces.size(); ++a) {
      if (out.facts.size() >= kScanFacts) {
        out.next = Window{cursor, static_cast<int64_t>(a)};
        return out;
      }
      VEXA_TRY(FactsRef f, FactsOf(listed->traces[a]));
      if (!f) continue;
      int64_t size = spans::FactsSize(*f);
      if (!out.facts.empty() && bytes + size > max_remembered_bytes.load()) {
        out.next = Window{cursor, static_cast<int64_t>(a)};
        return out;
      }
      out.facts.push_back(std::move(f));
      bytes += size;
    }
    if (listed->next.empty()) return out;
    cursor = listed->next;
    skip = 0;
  }
}

Result<Scanned> StoreReads::ScanFor(const url::Values& q, const std::map<std::string, std::string>& filters,
                                    const Period& period) {
  VEXA_TRY(ListCursor c, CursorOf(q));
  VEXA_TRY(ScanResult r, Scan(filters, period, c.window));
  return Scanned{std::move(r.facts), std::move(r.next), c.offset, c.window};
}

PageCut StoreReads::PageOf(const Scanned& s, int64_t total, int64_t offset, int64_t limit) {
  PageCut cut;
  int64_t start = std::min(total, std::max<int64_t>(offset, 0));
  int64_t end = limit >= total - start ? total : start + limit;
  cut.start = static_cast<size_t>(start);
  cut.end = static_cast<size_t>(end);
  if (end < total) {
    cut.header.Next = ListCursor{end, s.window}.String();
  } else if (s.next) {
    cut.header.Next = ListCursor{0, *s.next}.String();
  }
  cut.header.TotalIsLowerBound = s.next.has_value() || !s.window.zero();
  if (s.next) cut.header.SortedWithin = static_cast<int64_t>(s.facts.size());
  cut.header.Total = total;
  return cut;
}

Result<FactsRef> StoreReads::FactsOf(const StoredTrace& t) {
  if (auto hit = facts.Get(t)) return *hit;
  auto read = store_->Trace(t.ID);
  if (!read.ok()) return StoreFailure(read.error(), "could not read trace " + t.ID);
  if (!*read) return FactsRef();
  auto list = spans::SpansOf(**read);
  if (list.empty()) return FactsRef();
  auto f = std::make_shared<spans::Facts>(spans::Derive(t.ID, list));
  f->listed = t;
  FactsRef ref = f;
  facts.Put(t, ref);
  return ref;
}

Result<std::vector<spans::StoredSpan>> StoreReads::SpansOfTrace(const std::string& id) {
  auto read = store_->Trace(id);
  if (!read.ok()) return StoreFailure(read.error(), "could not read trace " + id);
  if (!*read) return std::vector<spans::StoredSpan>{};
  return spans::SpansOf(**read);
}

Result<bool> StoreReads::HasText(const spans::Facts& f, const std::string& lowered) {
  if (lowered.empty()) return true;
  VEXA_TRY(auto list, SpansOfTrace(f.summary.TraceID));
  return spans::ContentText(list).find(lowered) != std::string::npos;
}

Result<std::optional<spans::Turn>> StoreReads::TurnOf(const spans::Facts& f) {
  if (auto hit = turns.Get(f.listed)) return std::optional<spans::Turn>(std::move(*hit));
  VEXA_TRY(auto list, SpansOfTrace(f.summary.TraceID));
  if (list.empty()) return std::optional<spans::Turn>();
  spans::Turn turn = spans::TurnOf(f.summary.TraceID, list, f.summary);
  turns.Put(f.listed, turn);
  return std::optional<spans::Turn>(std::move(turn));
}

Result<std::vector<spans::StoredSpan>> StoreReads::ReadTrace(const std::string& id, const std::string& word) {
  if (!IsTraceID(id)) return HTTPError(404, Sprintf("no %s '%s'", word, id));
  auto read = store_->Trace(id);
  if (!read.ok()) return StoreFailure(read.error(), "could not read trace " + id);
  std::vector<spans::StoredSpan> list;
  if (*read) list = spans::SpansOf(**read);
  if (list.empty()) {
    return HTTPError(404, Sprintf("no %s '%s': the console's trace store does not hold it", word, id));
  }
  return list;
}

Result<void> StoreReads::Trace(httpx::ResponseWriter& w, const std::string& id) {
  VEXA_TRY(auto list, ReadTrace(id, "trace"));
  json::Writer out;
  out.BeginObject().Key("summary");
  spans::WriteSummary(out, spans::Summarize(id, list));
  out.Key("spans").BeginArray();
  for (const auto& s : list) spans::WriteSpan(out, s);
  out.EndArray().EndObject();
  VEXA_TRY(std::string text, out.Finish());
  return WriteJSON(w, text);
}

Result<void> StoreReads::TraceList(httpx::ResponseWriter& w, const url::Values& q) {
  VEXA_TRY(Period period, PeriodOf(q));
  if (!First(q, "props").empty()) {
    json::Writer out;
    out.BeginObject().Key("traces").BeginArray().EndArray().Key("total").Int(0)
        .Key("reason").String(kNoPropsQuery).EndObject();
    VEXA_TRY(std::string text, out.Finish());
    return WriteJSON(w, text);
  }
  VEXA_TRY(Scanned scanned, ScanFor(q, StoreAttributes(q), period));
  std::vector<FactsRef> ordered = scanned.facts;
  std::stable_sort(ordered.begin(), ordered.end(), [](const FactsRef& a, const FactsRef& b) {
    if (a->start != b->start) return a->start > b->start;
    return a->summary.TraceID < b->summary.TraceID;
  });
  std::vector<std::string> services = Values(q, "service");
  std::string agent = First(q, "agent"), caller = First(q, "caller"), session = First(q, "session"),
              status = First(q, "status"), capture = First(q, "capture");
  std::vector<const spans::TraceSummary*> kept;
  for (const auto& f : ordered) {
    const spans::TraceSummary& s = f->summary;
    if (!services.empty() &&
        std::none_of(services.begin(), services.end(), [&](const std::string& v) { return Among(s.Services, v); })) {
      continue;
    }
    if (!agent.empty() && !Among(s.Agents, agent)) continue;
    if (!caller.empty() && (!s.Caller || *s.Caller != caller)) continue;
    if (!session.empty() && !Among(s.Sessions, session)) continue;
    if (!status.empty() && s.Status != status) continue;
    if (!capture.empty() && !Among(s.Captures, capture)) continue;
    kept.push_back(&s);
  }
  int64_t offset = ClampedInteger(First(q, "offset")).value_or(0);
  if (offset < 0) offset = 0;
  offset = SaturatingAdd(offset, scanned.offset);
  int64_t limit = ClampedInteger(First(q, "limit")).value_or(0);
  if (limit < 1) limit = 50;
  PageCut cut = PageOf(scanned, static_cast<int64_t>(kept.size()), offset, limit);
  json::Writer out;
  out.BeginObject().Key("traces").BeginArray();
  for (size_t i = cut.start; i < cut.end; ++i) spans::WriteSummary(out, *kept[i]);
  out.EndArray();
  WriteHeaderMembers(out, cut.header);
  out.EndObject();
  VEXA_TRY(std::string text, out.Finish());
  return WriteJSON(w, text);
}

}  // namespace vexa::companion::traces::detail
