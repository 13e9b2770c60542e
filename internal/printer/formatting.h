// Small formatting utilities shared by the text views and the resource printers, and the
// fixed lookup tables they read.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/result.h"
#include "internal/printer/output.h"

namespace vexa::printer {

// "2006-01-02 15:04:05" in the zone given by `utcOffsetSeconds`; empty for the zero time.
std::string formatTime(std::chrono::system_clock::time_point t, int utcOffsetSeconds = 0);
// The same in the machine's local time zone.
std::string formatLocalTime(std::chrono::system_clock::time_point t);

// The compact JSON of a value, cut to at most 50 bytes: its first 47 bytes (never ending
// inside a character) and "...".
Result<std::string> marshalToLimitedJSON(const Output& value);
std::string limitJSON(std::string encoded);

// The part with index k of a name split at every "/"; empty when the name is shorter.
std::string nameSegment(std::string_view name, std::size_t k);

// "SelfDeleted" for an empty reason, else the part after its last "$".
std::string parseDeleteReason(std::string_view reason);

// The text wrapped in an ANSI colour (green 32, red 31, yellow 33) and the reset sequence; the
// reset is not added again when the text already ends with it.
std::string colorGreen(std::string_view text);
std::string colorRed(std::string_view text);
std::string colorYellow(std::string_view text);

// The outcome words a user may give for ledger records, and their outcome numbers.
const std::map<std::string, int, std::less<>>& ledgerOutcomeNames();
// Back-office component service names and the component type words the views show.
const std::map<std::string, std::string, std::less<>>& componentTypeMappings();
// The record type words of the ledger views; filled by the resource printers at start.
std::map<std::string, int, std::less<>>& ledgerRecordTypeNames();

}  // namespace vexa::printer
