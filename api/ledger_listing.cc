// Walking a ledger listing page by page.
#include "api/ledger_listing.h"

#include <set>
#include <string>
#include <utility>

namespace vexa::api {

namespace ledger = pelmo::backoffice::ledger::v1;

Result<void> ForEachLedgerPage(
    const ledger::LedgerBackofficeServiceClient& client, const Context& ctx,
    ledger::ListRecordsRequest request,
    const std::function<Result<void>(const ledger::ListRecordsResponse&)>& on_page,
    const CallOptions& opts) {
  // Every token sent so far, not only the last one: a service cycling through two tokens would
  // loop as surely as one repeating a single token.
  std::set<std::string> sent;
  for (;;) {
    if (!request.page_token().empty()) sent.insert(request.page_token());
    VEXA_TRY(ledger::ListRecordsResponse page, client.ListRecords(ctx, request, opts));
    VEXA_CHECK(on_page(page));
    if (page.next_page_token().empty()) return Ok();
    if (sent.count(page.next_page_token()) != 0) return kErrLedgerPageTokenRepeated;
    request.set_page_token(page.next_page_token());
  }
}

Result<std::vector<ledger::Record>> ListAllLedgerRecords(
    const ledger::LedgerBackofficeServiceClient& client, const Context& ctx,
    const ledger::RecordFilter& filter) {
  ledger::ListRecordsRequest request;
  *request.mutable_filter() = filter;
  std::vector<ledger::Record> records;
  VEXA_CHECK(ForEachLedgerPage(client, ctx, std::move(request),
                               [&](const ledger::ListRecordsResponse& page) -> Result<void> {
                                 for (const auto& r : page.records()) records.push_back(r);
                                 return Ok();
                               }));
  return records;
}

}  // namespace vexa::api
