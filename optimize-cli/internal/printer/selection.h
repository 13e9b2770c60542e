// Field selection (--json name,name) and the jq filter (--jq) of structured output. Both act on
// a free JSON copy of the command's data, whose numbers keep their digits. Selection knows
// listing envelopes (the paging members beside one list of entries): the chosen fields then
// apply to every entry and the paging members stay.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json_any.h"
#include "internal/base/json_fields.h"
#include "internal/base/result.h"
#include "optimize-cli/internal/printer/data.h"

namespace vexa::optimize::printer {

// The six members of a listing's paging envelope.
const std::set<std::string, std::less<>>& pageFields();

struct Selection {
  // The names given with --json, in the order given.
  std::vector<std::string> Fields;
  // The --jq query; empty for none.
  std::string JQ;
  // The names the command's result type offers (FieldNames).
  std::vector<std::string> Offered;
  // The key of the entries inside a listing envelope, when the listing names it.
  std::string Entries;

  struct Applied {
    std::vector<json::Any> results;
    // A jq query ran (its results print bare when they are texts).
    bool queried = false;
  };
  Result<Applied> Apply(const Data& data) const;
};

// The free JSON copy of the data.
Result<json::Any> decode(const Data& data);
Result<json::Any> selectFields(const json::Any& value, const std::vector<std::string>& fields,
                               const std::set<std::string>& known, std::string_view entries);
Result<json::Any> pick(const json::Any& object, const std::vector<std::string>& fields,
                       const std::set<std::string>& known);
// The results of a jq program over the value, in order.
Result<std::vector<json::Any>> query(const json::Any& value, std::string_view program);

// The field names a record shape offers: a page's own names with its entries' names, the
// element's names of a single list beside the paging members, or the record's names.
std::vector<std::string> namesOf(const json::Shape& shape);

template <typename T>
struct FieldNamesOf {
  static std::vector<std::string> Get() { return namesOf(json::ShapeOf<T>()); }
};
template <typename U>
struct FieldNamesOf<std::vector<U>> {
  static std::vector<std::string> Get() { return FieldNamesOf<U>::Get(); }
};
template <typename U>
struct FieldNamesOf<std::optional<U>> {
  static std::vector<std::string> Get() { return FieldNamesOf<U>::Get(); }
};

// The field names a result type offers.
template <typename T>
std::vector<std::string> FieldNames() {
  return FieldNamesOf<T>::Get();
}

}  // namespace vexa::optimize::printer
