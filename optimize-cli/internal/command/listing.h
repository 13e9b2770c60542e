// The paged listing engine through which every optimisation listing is fetched and printed:
// one page when --offset or --limit was given; pages turned one at a time (with a prompt
// between them on a terminal); or the whole list read first, entries seen twice dropped, and
// printed once.
//
//   ListPages<RunsPage, Run> runs{
//       .noun = "runs",
//       .fetch = [&](int64_t off, int64_t lim) { return env.Trainer.Runs(query, off, lim); },
//       .entries = [](RunsPage& p) -> std::vector<Run>& { return p.runs; },
//       .key = [](const Run& r) { return r.RunID; },
//       .print = [&](RunsPage& p) { return printRuns(env, p); },
//       .raw = [](RunsPage& p) -> std::string& { return p.Raw; },
//       .rawEntries = "runs"};
//   return PagedList(env, cmd, offset, limit, runs);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/cli/command.h"
#include "optimize-cli/internal/command/command.h"
#include "optimize-cli/internal/paging/paging.h"

namespace vexa::optimize::command {

inline constexpr int64_t kSinglePageSize = 50;
inline constexpr int64_t kPagedPageSize = 50;
inline constexpr int64_t kBufferedPageSize = 100;
inline constexpr int64_t kMostTurnedPageSize = 100;
// The most pages read or printed without a person asking for more.
inline constexpr int kMostPages = 42;
inline constexpr std::string_view kNextPagePrompt = "Press enter for next page...";

template <typename L, typename E>
struct ListPages {
  // Plural noun of the entries, for footers and messages.
  std::string noun;
  std::function<Result<L>(int64_t offset, int64_t limit)> fetch;
  std::function<std::vector<E>&(L&)> entries;
  std::function<std::string(const E&)> key;
  std::function<Result<void>(L&)> print;
  // Null: the engine's own footer.
  std::function<void(L&)> footer;
  // Null: the listing keeps no raw page.
  std::function<std::string&(L&)> raw;
  // The entries' key inside a raw page.
  std::string rawEntries;
};

namespace listing_detail {

// One listing with its record type erased: a current record (the page just fetched) and, in
// buffered mode, the base record that gathers every kept entry.
class Pages {
 public:
  virtual ~Pages() = default;
  virtual const std::string& Noun() const = 0;
  virtual bool HasRaw() const = 0;
  virtual const std::string& RawEntries() const = 0;
  virtual Result<void> Fetch(int64_t offset, int64_t limit) = 0;
  virtual paging::Page& Envelope(bool base) = 0;
  virtual size_t Count(bool base) = 0;
  virtual Result<void> Print(bool base) = 0;
  // The listing's own footer, or PageFooter when it has none.
  virtual void Footer(bool base) = 0;
  // Walks the current record's entries against `seen`; the kept ones go to the base record
  // (the first call makes the current record the base). Gives the keep list.
  virtual std::vector<bool> Gather(std::unordered_set<std::string>& seen) = 0;
  virtual std::string CurrentRaw() = 0;
  virtual void SetBaseRaw(std::string raw) = 0;
};

template <typename L, typename E>
class TypedPages final : public Pages {
 public:
  TypedPages(Env& env, ListPages<L, E>& steps) : env_(env), steps_(steps) {}
  const std::string& Noun() const override { return steps_.noun; }
  bool HasRaw() const override { return static_cast<bool>(steps_.raw); }
  const std::string& RawEntries() const override { return steps_.rawEntries; }
  Result<void> Fetch(int64_t offset, int64_t limit) override {
    VEXA_TRY(L got, steps_.fetch(offset, limit));
    current_.emplace(std::move(got));
    return {};
  }
  paging::Page& Envelope(bool base) override { return Of(base).Paging(); }
  size_t Count(bool base) override { return steps_.entries(Of(base)).size(); }
  Result<void> Print(bool base) override { return steps_.print(Of(base)); }
  void Footer(bool base) override;
  std::vector<bool> Gather(std::unordered_set<std::string>& seen) override {
    std::vector<E>& from = steps_.entries(*current_);
    std::vector<bool> keep;
    keep.reserve(from.size());
    std::vector<E> kept;
    for (E& e : from) {
      bool fresh = seen.insert(steps_.key(e)).second;
      keep.push_back(fresh);
      if (fresh) kept.push_back(std::move(e));
    }
    if (!base_) {
      from = std::move(kept);
      base_ = std::move(current_);
      current_.reset();
    } else {
      std::vector<E>& into = steps_.entries(*base_);
      for (E& e : kept) into.push_back(std::move(e));
    }
    return keep;
  }
  std::string CurrentRaw() override { return steps_.raw(*current_); }
  void SetBaseRaw(std::string raw) override { steps_.raw(*base_) = std::move(raw); }

 private:
  L& Of(bool base) { return base ? *base_ : *current_; }
  Env& env_;
  ListPages<L, E>& steps_;
  std::optional<L> current_;
  std::optional<L> base_;
};

Result<void> PagedList(Env& env, cli::Command& cmd, int64_t offset, int64_t limit, Pages& pages);

}  // namespace listing_detail

// The note of the range printed ("51 to 100 of 340 runs.") and, when more remain, of the next
// offset; nothing for structured output.
void PageFooter(Env& env, std::string_view noun, int64_t count, const paging::Page& page);

template <typename L, typename E>
void listing_detail::TypedPages<L, E>::Footer(bool base) {
  L& record = Of(base);
  if (steps_.footer) {
    steps_.footer(record);
  } else {
    PageFooter(env_, steps_.noun, static_cast<int64_t>(steps_.entries(record).size()),
               record.Paging());
  }
}

// Lists with the mode that the paging flags, --page-mode and the terminal choose.
template <typename L, typename E>
Result<void> PagedList(Env& env, cli::Command& cmd, int64_t offset, int64_t limit,
                       ListPages<L, E>& listing) {
  listing_detail::TypedPages<L, E> pages(env, listing);
  return listing_detail::PagedList(env, cmd, offset, limit, pages);
}

// Whether a page was refused by either optimisation service as a bad request: such a service
// lists no further.
bool RefusedPage(const Error& err);

// Whether pages are turned by a person: output rows known, input a terminal, prompts allowed.
bool Interactive(const Env& env);
// The page size of turned pages for a page mode; 0 for buffered reading.
int64_t TurnedPageSize(const Env& env);

// The raw pages joined into one: their kept rows under `entries_key`, the envelope's members
// when the first page carried one, every other member of the first page kept; compact, with
// members sorted.
Result<std::string> JoinRaw(const std::vector<std::string>& pages,
                            const std::vector<std::vector<bool>>& keep,
                            std::string_view entries_key, const paging::Page& envelope);

}  // namespace vexa::optimize::command
