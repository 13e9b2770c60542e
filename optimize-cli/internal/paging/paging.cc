// The paging envelope and query words.
#include "optimize-cli/internal/paging/paging.h"

#include "internal/base/json_any.h"

namespace vexa::optimize::paging {

std::pair<int64_t, bool> Page::Next() const {
  if (HasMore && NextOffset) return {*NextOffset, true};
  return {0, false};
}

void Describe(json::Fields& f, Page& p) {
  f.Int64("total", p.Total);
  f.Int64("offset", p.Offset);
  f.Int64("limit", p.Limit);
  f.Bool("hasMore", p.HasMore);
  f.Int64("nextOffset", p.NextOffset);
  f.Bool("totalExact", p.TotalExact);
}

Values Query(int64_t offset, int64_t limit) {
  Values q;
  if (offset > 0 || limit > 0) q["offset"] = {std::to_string(offset)};
  if (limit > 0) q["limit"] = {std::to_string(limit)};
  return q;
}

Result<bool> HasTotal(std::string_view body) {
  VEXA_TRY(json::Any v, json::ParseAny(body));
  // A null answer decodes to nothing, as an empty envelope.
  if (v.is_null()) return false;
  if (!v.is_object()) return Error("decoding the paging envelope: the answer is not a JSON object");
  const json::Any* total = v.Find("total");
  return total != nullptr && !total->is_null();
}

}  // namespace vexa::optimize::paging
