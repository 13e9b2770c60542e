// The paging envelope of a listing answer, the query words that ask for a page, and the mark
// of whether a service answered with an envelope at all.
//
// A listing record holds its entries, embeds a Page (its members sit beside the entries in
// JSON) and gives it through Paging():
//
//   struct RunsPage {
//     std::vector<Run> runs;
//     paging::Page page;
//     std::string Raw;  // the body as received; never JSON
//     paging::Page& Paging() { return page; }
//   };
//   void Describe(json::Fields& f, RunsPage& p) { f.Entries("runs", p.runs); f.Embed(p.page); }
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json_fields.h"
#include "internal/base/result.h"

namespace vexa::optimize::paging {

struct Page {
  int64_t Total = 0;
  int64_t Offset = 0;
  int64_t Limit = 0;
  bool HasMore = false;
  std::optional<int64_t> NextOffset;
  // False when the service's count is not exact.
  std::optional<bool> TotalExact;
  // Set on the client side by MarkAnswered: the answer held a "total" other than null.
  bool Answered = false;

  Page& Paging() { return *this; }
  // The next offset, when more entries follow and the service says where.
  std::pair<int64_t, bool> Next() const;
};

// total, offset, limit and hasMore always; nextOffset and totalExact when present.
void Describe(json::Fields& f, Page& p);

// Query words to values, as a request's URL query carries them.
using Values = std::map<std::string, std::vector<std::string>>;

// "offset" when the offset or the limit is above 0, "limit" when the limit is.
Values Query(int64_t offset, int64_t limit);

// Whether the answer's body holds a "total" member other than null; an error when the body is
// not a JSON object.
Result<bool> HasTotal(std::string_view body);

// Records on the record's envelope whether the answer carried one. A record without Paging()
// is left alone.
template <typename R>
Result<void> MarkAnswered(R& record, std::string_view body) {
  if constexpr (requires { record.Paging(); }) {
    VEXA_TRY(bool answered, HasTotal(body));
    record.Paging().Answered = answered;
  }
  return {};
}

}  // namespace vexa::optimize::paging
