#include "optimize-cli/internal/command/listing.h"

#include <algorithm>
#include <istream>
#include <ostream>

#include "internal/base/format.h"
#include "internal/base/json_any.h"
#include "optimize-cli/internal/registry/registry.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::command {
namespace {

constexpr int kRefusedStatus = 400;

// Puts the printer's width back on every way out of a listing that turns pages by hand.
class WidthGuard {
 public:
  explicit WidthGuard(printer::Printer& p) : p_(p), saved_(p.Width) { p_.Width = 0; }
  ~WidthGuard() { p_.Width = saved_; }
  WidthGuard(const WidthGuard&) = delete;
  WidthGuard& operator=(const WidthGuard&) = delete;

 private:
  printer::Printer& p_;
  int saved_;
};

Error Stopped(int64_t at, std::string_view noun, int64_t next) {
  return Errorf(
      "stopped after %d pages, so the output is cut short at %d %s; narrow the list, or read "
      "on with --offset %d",
      kMostPages, at, noun, next);
}

Error CutShort(int64_t at, std::string_view noun, const Error& err) {
  return Errorf("the output is cut short at %d %s, as the service lists no more of them in one "
                "read: %w",
                at, noun, err);
}

Result<void> SinglePage(listing_detail::Pages& pages, int64_t offset, int64_t limit) {
  VEXA_CHECK(pages.Fetch(offset, limit == 0 ? kSinglePageSize : limit));
  VEXA_CHECK(pages.Print(false));
  pages.Footer(false);
  return {};
}

Result<void> TurnPages(Env& env, cli::Command& cmd, int64_t size, bool interactive,
                       listing_detail::Pages& pages) {
  VEXA_CHECK(pages.Fetch(0, size));
  std::istream* in = nullptr;
  std::optional<WidthGuard> width;
  if (interactive) {
    in = &cmd.InOrStdin();
    width.emplace(env.Print);
  }
  const std::string& noun = pages.Noun();
  for (int page = 1;; ++page) {
    const auto [next, more] = pages.Envelope(false).Next();
    if (!more) {
      // An empty page after the first has nothing to show, but its footer still tells the range.
      if (page == 1 || pages.Count(false) > 0) VEXA_CHECK(pages.Print(false));
      pages.Footer(false);
      return {};
    }
    VEXA_CHECK(pages.Print(false));
    if (!interactive && page == kMostPages) {
      pages.Footer(false);
      return Stopped(next, noun, next);
    }
    paging::Page shown = pages.Envelope(false);
    shown.HasMore = false;
    shown.NextOffset.reset();
    PageFooter(env, noun, static_cast<int64_t>(pages.Count(false)), shown);
    if (interactive) {
      *env.Print.Out << kNextPagePrompt;
      env.Print.Out->flush();
      std::string line;
      // A last line without its line feed is the end of input as much as no line at all.
      if (!std::getline(*in, line) || in->eof()) {
        *env.Print.Out << "\n";
        env.Print.NoteText(Sprintf("More %s remain. Use --offset %d for the next page.", noun, next));
        return {};
      }
    }
    if (auto got = pages.Fetch(next, size); !got.ok()) {
      if (RefusedPage(got.error())) return CutShort(next, noun, got.error());
      return got.error();
    }
  }
}

Result<void> BufferPages(Env& env, listing_detail::Pages& pages) {
  VEXA_CHECK(pages.Fetch(0, kBufferedPageSize));
  const std::string& noun = pages.Noun();
  const bool raw = pages.HasRaw();
  const int64_t first_total = pages.Envelope(false).Total;
  paging::Page latest = pages.Envelope(false);
  std::unordered_set<std::string> seen;
  std::vector<std::string> raws;
  std::vector<std::vector<bool>> keeps;
  {
    std::string first_raw = raw ? pages.CurrentRaw() : std::string();
    std::vector<bool> keep = pages.Gather(seen);
    if (raw) {
      raws.push_back(std::move(first_raw));
      keeps.push_back(std::move(keep));
    }
  }
  int64_t count = static_cast<int64_t>(pages.Count(true));
  std::optional<Error> held;
  for (int page = 1;; ++page) {
    const auto [next, more] = latest.Next();
    if (!more) break;
    if (page == kMostPages) {
      held = Stopped(count, noun, next);
      break;
    }
    if (auto got = pages.Fetch(next, kBufferedPageSize); !got.ok()) {
      if (!RefusedPage(got.error())) return got.error();
      held = CutShort(count, noun, got.error());
      break;
    }
    latest = pages.Envelope(false);
    std::string page_raw = raw ? pages.CurrentRaw() : std::string();
    std::vector<bool> keep = pages.Gather(seen);
    if (raw) {
      raws.push_back(std::move(page_raw));
      keeps.push_back(std::move(keep));
    }
    count = static_cast<int64_t>(pages.Count(true));
  }
  if (latest.Total != first_total) {
    // Straight to the error stream: a changed list matters under --quiet and beside JSON too.
    env.Print.Out->flush();
    *env.Print.Err << Sprintf(
        "Warning: the list changed while it was read: it held %d %s at the first page and %d at "
        "the last.\n",
        first_total, noun, latest.Total);
    env.Print.Err->flush();
  }
  paging::Page& whole = pages.Envelope(true);
  whole.Offset = 0;
  whole.Limit = count;
  whole.Total = latest.Total;
  whole.TotalExact = latest.TotalExact;
  whole.HasMore = latest.HasMore;
  whole.NextOffset = latest.NextOffset;
  if (raw) {
    VEXA_TRY(std::string joined, JoinRaw(raws, keeps, pages.RawEntries(), whole));
    pages.SetBaseRaw(std::move(joined));
  }
  VEXA_CHECK(pages.Print(true));
  pages.Footer(true);
  if (held) return *held;
  return {};
}

// The page's members and its rows; a page of null has neither.
Result<std::pair<std::optional<json::Any>, std::vector<json::Any>>> ReadRows(
    std::string_view page, std::string_view entries_key) {
  VEXA_TRY(json::Any doc, json::ParseAny(page));
  if (doc.is_null()) return std::pair<std::optional<json::Any>, std::vector<json::Any>>{};
  if (!doc.is_object()) return Errorf("a page is no JSON object");
  std::vector<json::Any> rows;
  if (const json::Any* list = doc.Find(entries_key); list && !list->is_null()) {
    if (!list->is_array()) {
      return Errorf("reading the %s: %w", entries_key, Errorf("the member is no JSON array"));
    }
    rows = list->items;
  }
  return std::pair{std::optional<json::Any>(std::move(doc)), std::move(rows)};
}

json::Any Integer(int64_t v) { return json::Any::Number(Sprintf("%d", v)); }

}  // namespace

bool RefusedPage(const Error& err) {
  if (const auto* t = As<trainer::APIError>(err); t && t->Status == kRefusedStatus) return true;
  if (const auto* r = As<registry::APIError>(err); r && r->Status == kRefusedStatus) return true;
  return false;
}

bool Interactive(const Env& env) {
  return env.Rows > 0 && env.InTerminal && !env.Confirm.Disabled;
}

int64_t TurnedPageSize(const Env& env) {
  if (env.PageMode == "paged") return kPagedPageSize;
  if (env.PageMode == "buffered" || !Interactive(env)) return 0;
  if (env.Rows <= 10) return kPagedPageSize;
  return std::min<int64_t>(env.Rows - 3, kMostTurnedPageSize);
}

void PageFooter(Env& env, std::string_view noun, int64_t count, const paging::Page& page) {
  if (env.Print.Structured()) return;
  if (count > 0 && page.Total >= page.Offset + count) {
    const bool inexact = page.TotalExact.has_value() && !*page.TotalExact;
    env.Print.NoteText(Sprintf("%d to %d of %d%s %s.", page.Offset + 1, page.Offset + count,
                               page.Total, inexact ? "+" : "", noun));
  }
  if (page.HasMore && page.NextOffset) {
    env.Print.NoteText(
        Sprintf("More %s remain. Use --offset %d for the next page.", noun, *page.NextOffset));
  }
}

Result<std::string> JoinRaw(const std::vector<std::string>& pages,
                            const std::vector<std::vector<bool>>& keep,
                            std::string_view entries_key, const paging::Page& envelope) {
  std::optional<json::Any> base;
  std::vector<json::Any> rows;
  for (size_t i = 0; i < pages.size(); ++i) {
    auto read = ReadRows(pages[i], entries_key);
    if (!read.ok()) return Errorf("reading a page of the list: %w", read.error());
    auto& [object, page_rows] = *read;
    const std::vector<bool>* marks = i < keep.size() ? &keep[i] : nullptr;
    for (size_t j = 0; j < page_rows.size(); ++j) {
      if (marks && j < marks->size() && !(*marks)[j]) continue;
      rows.push_back(std::move(page_rows[j]));
    }
    if (!base && object) base = std::move(object);
  }
  // Pages that held no object at all give one with only the entries and the envelope.
  const bool envelope_members = !base || envelope.Answered;
  if (!base) base = json::Any::Object();
  base->members[std::string(entries_key)] = json::Any::Array(std::move(rows));
  if (envelope_members) {
    base->members["total"] = Integer(envelope.Total);
    base->members["offset"] = Integer(envelope.Offset);
    base->members["limit"] = Integer(envelope.Limit);
    base->members["hasMore"] = json::Any::Bool(envelope.HasMore);
    base->members.erase("nextOffset");
    if (envelope.NextOffset) base->members["nextOffset"] = Integer(*envelope.NextOffset);
    if (envelope.TotalExact) base->members["totalExact"] = json::Any::Bool(*envelope.TotalExact);
  }
  return json::EncodeAny(*base, json::Compact());
}

namespace listing_detail {

Result<void> PagedList(Env& env, cli::Command& cmd, int64_t offset, int64_t limit, Pages& pages) {
  if (pages.HasRaw()) env.Print.Select.Entries = pages.RawEntries();
  if (cmd.FlagChanged("offset") || cmd.FlagChanged("limit")) {
    return SinglePage(pages, offset, limit);
  }
  const int64_t size = TurnedPageSize(env);
  if (size == 0) return BufferPages(env, pages);
  return TurnPages(env, cmd, size, Interactive(env), pages);
}

}  // namespace listing_detail
}  // namespace vexa::optimize::command
