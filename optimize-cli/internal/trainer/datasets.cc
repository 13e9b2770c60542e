// Dataset analyses and rows indexes: starting them, reading them back, listing them, and the
// pages and single rows an index serves. Every answer is read as its record, an empty one
// included, and keeps its body in Raw.
#include "internal/base/urlx.h"
#include "optimize-cli/internal/trainer/trainer.h"

namespace vexa::optimize::trainer {

namespace datasets_detail {

std::string Seg(std::string_view s) { return url::PathEscape(s); }

std::string VersionPath(std::string_view ns, std::string_view name, std::string_view version) {
  return "/datasets/" + Seg(ns) + "/" + Seg(name) + "/versions/" + Seg(version);
}

enum class RawForm { kTrimmed, kAsReceived };

// One exchange whose answer must be the record: an answer that does not decode, an empty one
// included, fails as an answer that was not read.
template <typename Out>
Result<Out> Read(Client& c, std::string_view method, std::string_view path,
                 const client::Query& query, const std::optional<std::string>& body, RawForm raw) {
  VEXA_TRY(std::string got, c.Do(method, path, query, body ? "application/json" : "", body));
  Out out{};
  if (auto r = client::DecodeBody(got, out); !r.ok())
    return c.DecodeFailure(path, query, r.error());
  out.Raw = raw == RawForm::kTrimmed ? client::Trimmed(got) : std::move(got);
  return out;
}

struct StartIndex {
  std::string Dataset;
  bool Retry = false;
};
void Describe(json::Fields& f, StartIndex& v) {
  f.Text("dataset", v.Dataset);
  f.Bool("retry", v.Retry, json::Omit::kEmpty);
}

bool Final(std::string_view status) { return status == "done" || status == "failed"; }
bool Spent(const std::optional<int64_t>& left) { return left && *left <= 0; }

}  // namespace datasets_detail

namespace dd = datasets_detail;

client::Query RowsQuery::Values() const {
  client::Query q;
  if (Offset > 0) q["offset"] = {std::to_string(Offset)};
  if (Limit > 0) q["limit"] = {std::to_string(Limit)};
  if (!Search.empty()) q["search"] = {Search};
  if (TrainedOnly) q["trainedOnly"] = {"true"};
  if (Repeated) q["repeated"] = {"true"};
  if (!BaseModel.empty()) q["baseModel"] = {BaseModel};
  if (ToolCalls) q["toolCalls"] = {"true"};
  if (Images) q["images"] = {"true"};
  if (TextOnly) q["textOnly"] = {"true"};
  return q;
}

bool Ended(const DatasetAnalysis& a) { return dd::Final(a.Status); }
bool Ended(const DatasetRows& r) { return dd::Final(r.Status); }
bool Ended(const DatasetRowsIndex& i) { return dd::Final(i.Status); }
bool AttemptsSpent(const DatasetRows& r) { return dd::Spent(r.AttemptsLeft); }
bool AttemptsSpent(const DatasetRowsIndex& i) { return dd::Spent(i.AttemptsLeft); }

Result<trainer::DatasetAnalysis> Client::AnalyzeDataset(std::string_view dataset,
                                                        std::string_view base_model,
                                                        const FreeValues& config,
                                                        const FreeValues& execution) {
  trainer::AnalyzeDataset body{std::string(dataset), std::string(base_model), config, execution};
  VEXA_TRY(std::string bytes, client::EncodeBody(body));
  return dd::Read<trainer::DatasetAnalysis>(*this, "POST", "/datasets/analyses", {}, bytes,
                                            dd::RawForm::kTrimmed);
}

Result<trainer::DatasetAnalysis> Client::DatasetAnalysis(std::string_view id) {
  return dd::Read<trainer::DatasetAnalysis>(*this, "GET", "/datasets/analyses/" + dd::Seg(id), {},
                                            std::nullopt, dd::RawForm::kTrimmed);
}

Result<trainer::DatasetAnalyses> Client::DatasetAnalyses(std::string_view dataset,
                                                         std::string_view base_model,
                                                         int64_t offset, int64_t limit) {
  client::Query q = paging::Query(offset, limit);
  q["dataset"] = {std::string(dataset)};  // even when empty
  if (!base_model.empty()) q["baseModel"] = {std::string(base_model)};
  trainer::DatasetAnalyses page;
  VEXA_CHECK(List("/datasets/analyses", q, page));
  return page;
}

Result<trainer::DatasetRows> Client::DatasetRows(std::string_view ns, std::string_view name,
                                                 std::string_view version, const RowsQuery& query) {
  return dd::Read<trainer::DatasetRows>(*this, "GET", dd::VersionPath(ns, name, version) + "/rows",
                                        query.Values(), std::nullopt, dd::RawForm::kAsReceived);
}

Result<DatasetRowResponse> Client::DatasetRow(std::string_view ns, std::string_view name,
                                              std::string_view version, int64_t position,
                                              bool trained_only) {
  client::Query q;
  if (trained_only) q["trainedOnly"] = {"true"};
  return dd::Read<DatasetRowResponse>(
      *this, "GET", dd::VersionPath(ns, name, version) + "/rows/" + std::to_string(position), q,
      std::nullopt, dd::RawForm::kAsReceived);
}

Result<DatasetRowsIndexes> Client::RowsIndexes(std::string_view ns, std::string_view name,
                                               int64_t offset, int64_t limit) {
  client::Query q = paging::Query(offset, limit);
  if (!ns.empty()) q["namespace"] = {std::string(ns)};
  if (!name.empty()) q["name"] = {std::string(name)};
  DatasetRowsIndexes page;
  VEXA_CHECK(List("/datasets/rows-indexes", q, page));
  return page;
}

Result<trainer::VersionRowsIndex> Client::VersionRowsIndex(std::string_view ns,
                                                           std::string_view name,
                                                           std::string_view version) {
  return dd::Read<trainer::VersionRowsIndex>(*this, "GET",
                                             dd::VersionPath(ns, name, version) + "/rows-index", {},
                                             std::nullopt, dd::RawForm::kAsReceived);
}

Result<DatasetRowsIndex> Client::StartRowsIndex(std::string_view dataset, bool retry) {
  dd::StartIndex body{std::string(dataset), retry};
  VEXA_TRY(std::string bytes, client::EncodeBody(body));
  return dd::Read<DatasetRowsIndex>(*this, "POST", "/datasets/rows-indexes", {}, bytes,
                                    dd::RawForm::kAsReceived);
}

Result<DatasetRowsIndex> Client::RowsIndex(std::string_view id) {
  return dd::Read<DatasetRowsIndex>(*this, "GET", "/datasets/rows-indexes/" + dd::Seg(id), {},
                                    std::nullopt, dd::RawForm::kAsReceived);
}

}  // namespace vexa::optimize::trainer
