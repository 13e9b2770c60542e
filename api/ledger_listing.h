// Walking a ledger listing page by page. A narrowed listing may answer a page without records
// and with a next page token (the service bounds the records one page visits), so an empty page
// never ends the walk; only an empty next page token does.
#pragma once

#include <functional>
#include <vector>

#include "api/conn.h"
#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/result.h"
#include "pelmo/backoffice/ledger/v1/ledger_backoffice_client.h"

namespace vexa::api {

// A service that answers a page token it has already sent would keep the walk going for ever.
inline constexpr ErrorId kErrLedgerPageTokenRepeated{
    "the ledger answered the same page token twice"};

// Asks for the pages of `request`, from its page token on, and hands each answer to `on_page`,
// empty pages included; the next request is the same with the answer's next page token. Ends
// after the page whose next page token is empty, at the first failed call (its error
// unchanged), at the first error of `on_page`, or with kErrLedgerPageTokenRepeated.
Result<void> ForEachLedgerPage(
    const pelmo::backoffice::ledger::v1::LedgerBackofficeServiceClient& client,
    const Context& ctx, pelmo::backoffice::ledger::v1::ListRecordsRequest request,
    const std::function<Result<void>(const pelmo::backoffice::ledger::v1::ListRecordsResponse&)>&
        on_page,
    const CallOptions& opts = {});

// Every record `filter` yields, in the order of the pages: no time bounds, the service's page
// size. A failed call gives its error and none of the records gathered so far.
Result<std::vector<pelmo::backoffice::ledger::v1::Record>> ListAllLedgerRecords(
    const pelmo::backoffice::ledger::v1::LedgerBackofficeServiceClient& client,
    const Context& ctx, const pelmo::backoffice::ledger::v1::RecordFilter& filter);

}  // namespace vexa::api
