// Cell texts of the column tables: the default rule, ages, durations, cutting and sync status.
#include "internal/printer/table.h"

#include <google/protobuf/timestamp.pb.h>

#include <cmath>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"

namespace vexa::printer {

std::function<std::chrono::system_clock::time_point()> AgeNow = [] {
  return std::chrono::system_clock::now();
};

CellValue CellValue::FromTimestamp(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return Data(Timestamp{});
  return Data(Timestamp{ts->seconds()});
}

std::string formatTimeAsAge(std::chrono::system_clock::time_point t) {
  auto d = AgeNow() - t;
  std::string suffix;
  if (d < decltype(d)::zero()) {
    suffix = " from now";
    d = -d;
  }
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  int64_t minutes = secs / 60;
  int64_t hours = secs / 3600;
  int64_t days = hours / 24;
  int64_t years = days / 365;
  if (years >= 10) return Sprintf("%dy%s", years, suffix);
  if (years >= 1) return Sprintf("%dy%dd%s", years, days - 365 * years, suffix);
  if (days >= 10) return Sprintf("%dd%s", days, suffix);
  if (days >= 1) return Sprintf("%dd%dh%s", days, hours - 24 * days, suffix);
  if (hours >= 10) return Sprintf("%dh%s", hours, suffix);
  if (hours >= 1) return Sprintf("%dh%dm%s", hours, minutes % 60, suffix);
  if (minutes >= 10) return Sprintf("%dm%s", minutes, suffix);
  if (minutes >= 1) return Sprintf("%dm%ds%s", minutes, secs % 60, suffix);
  return Sprintf("%ds%s", secs, suffix);
}

std::string formatAgeSeconds(std::optional<int64_t> seconds) {
  if (!seconds) return "";
  return formatTimeAsAge(std::chrono::system_clock::time_point(std::chrono::seconds(*seconds)));
}

std::string formatAge(const google::protobuf::Timestamp* ts) {
  if (ts == nullptr) return "";
  return formatAgeSeconds(ts->seconds());
}

std::string formatDuration(std::optional<std::chrono::nanoseconds> d) {
  if (!d) return "";
  return FormatDuration(*d);
}

std::string truncateText(std::string_view s, std::size_t n) { return text::CutWithEllipsis(s, n); }

std::string defaultStringFormat(const CellValue& v, std::string_view defaultValue) {
  struct Visitor {
    std::string_view def;
    std::string operator()(const CellValue::Absent&) const { return std::string(def); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(int64_t i) const { return Sprintf("%d", i); }
    std::string operator()(uint64_t u) const { return Sprintf("%d", u); }
    std::string operator()(double d) const { return Sprintf("%.02f", d); }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(const CellValue::TimePoint& t) const { return formatTimeAsAge(t.t); }
    std::string operator()(const CellValue::Timestamp& t) const { return formatAgeSeconds(t.seconds); }
    std::string operator()(const CellValue::Duration& d) const { return formatDuration(d.d); }
    std::string operator()(const CellValue::TextList& l) const {
      return l.items ? text::JoinList(*l.items) : "[]";
    }
    std::string operator()(const CellValue::Other& o) const { return o.text; }
    std::string operator()(const CellValue::Nil&) const { return "<nil>"; }
    std::string operator()(const SyncInfo&) const { return "{}"; }
  };
  return std::visit(Visitor{defaultValue}, v.data());
}

bool syncStatusApplies(const CellValue& v) {
  const auto* s = std::get_if<SyncInfo>(&v.data());
  if (s == nullptr) return false;
  return s->hasStatus || s->mode == "regional" || s->syncSource.has_value();
}

std::string formatSyncStatus(const CellValue& v) {
  const auto* s = std::get_if<SyncInfo>(&v.data());
  if (s == nullptr) return "";
  if (s->mode == "regional") return "Regional";
  if (s->hasStatus) {
    std::vector<std::string> failing;
    for (const auto& r : s->status) {
      if (!r.synced) failing.push_back(Sprintf("%s: %s", r.region, r.reason));
    }
    if (failing.empty()) return "Synced";
    std::string cell = Sprintf("Not synced (%s)", text::Join(failing, ", "));
    return truncateText(cell, 50);
  }
  if (s->syncSource && !s->syncSource->empty()) return Sprintf("Synced from %s", *s->syncSource);
  return "";
}

std::string resourceNameField(const names::ResourceNameFieldExtractor& extractor, std::string_view text) {
  if (text.empty()) return "";
  return extractor.Extract(text);
}

}  // namespace vexa::printer
