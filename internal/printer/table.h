// Column tables: one table declared per row type, with its columns in order, how each cell's
// value is taken from a row and turned into text, when a column is shown at all and how rows
// sort; registered under the list type it prints and written through the column writer.
//
//   registerTableFormatter<pb::UserToken>()
//       .col("ID", [](const pb::UserToken& t) { return CellValue(t.name()); })
//       .resourceName(names::Extractor(names::UserTokenResourceName(), "token"))
//       .col("SCOPES", ...).commaSeparatedString();
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/base/result.h"
#include "internal/names/names.h"
#include "internal/printer/output.h"
#include "internal/printer/text_views.h"

namespace google::protobuf {
class Timestamp;
}

namespace vexa::printer {

// The synchronisation state of a resource kept in several regions, as sync-status columns read
// it from their row.
struct SyncInfo {
  struct RegionStatus {
    std::string region;
    bool synced = false;
    std::string reason;
  };
  std::string mode;  // "regional" or other
  bool hasStatus = false;
  std::vector<RegionStatus> status;
  // The sync source annotation, when present (possibly with an empty value).
  std::optional<std::string> syncSource;
};

// The value of one cell, before it is turned into text.
class CellValue {
 public:
  struct Absent {};
  struct Nil {};
  struct TimePoint {
    std::chrono::system_clock::time_point t;
  };
  // A protocol-buffer timestamp's whole seconds; nullopt for a null reference.
  struct Timestamp {
    std::optional<int64_t> seconds;
  };
  struct Duration {
    std::optional<std::chrono::nanoseconds> d;
  };
  // A list of texts; nullopt for an absent list.
  struct TextList {
    std::optional<std::vector<std::string>> items;
  };
  // Any other value, already in its default text form (enumerations by their value name).
  struct Other {
    std::string text;
  };
  using Data = std::variant<Absent, std::string, int64_t, uint64_t, double, bool, TimePoint,
                            Timestamp, Duration, TextList, Other, Nil, SyncInfo>;

  CellValue() = default;  // absent
  CellValue(std::string s) : data_(std::move(s)) {}  // NOLINT
  CellValue(std::string_view s) : data_(std::string(s)) {}  // NOLINT
  CellValue(const char* s) : data_(std::string(s)) {}  // NOLINT
  CellValue(int v) : data_(int64_t{v}) {}  // NOLINT
  CellValue(long v) : data_(int64_t{v}) {}  // NOLINT
  CellValue(long long v) : data_(int64_t{v}) {}  // NOLINT
  CellValue(unsigned v) : data_(uint64_t{v}) {}  // NOLINT
  CellValue(unsigned long v) : data_(uint64_t{v}) {}  // NOLINT
  CellValue(unsigned long long v) : data_(uint64_t{v}) {}  // NOLINT
  CellValue(float v) : data_(double{v}) {}  // NOLINT
  CellValue(double v) : data_(v) {}  // NOLINT
  CellValue(bool v) : data_(v) {}  // NOLINT
  CellValue(std::chrono::system_clock::time_point t) : data_(TimePoint{t}) {}  // NOLINT
  CellValue(std::vector<std::string> items) : data_(TextList{std::move(items)}) {}  // NOLINT
  CellValue(SyncInfo s) : data_(std::move(s)) {}  // NOLINT
  CellValue(Data d) : data_(std::move(d)) {}  // NOLINT

  // A protocol-buffer timestamp reference (possibly null).
  static CellValue FromTimestamp(const google::protobuf::Timestamp* ts);
  static CellValue FromDuration(std::optional<std::chrono::nanoseconds> d) { return Data(Duration{d}); }
  static CellValue AbsentList() { return Data(TextList{}); }
  static CellValue NilRef() { return Data(Nil{}); }
  static CellValue OtherText(std::string text) { return Data(Other{std::move(text)}); }

  const Data& data() const { return data_; }
  bool absent() const { return std::holds_alternative<Absent>(data_); }

 private:
  Data data_;
};

using CellFormatter = std::function<Result<std::string>(const CellValue& v, const TextPrinter& tp)>;
using StringFormatter = std::function<Result<std::string>(std::string_view s, const TextPrinter& tp)>;

// The clock ages are measured against. Tests replace it.
extern std::function<std::chrono::system_clock::time_point()> AgeNow;

// Ages and durations as the tables show them ("0s", "9m59s", "1d3h", "3d5h from now").
std::string formatTimeAsAge(std::chrono::system_clock::time_point t);
std::string formatAge(const google::protobuf::Timestamp* ts);
std::string formatAgeSeconds(std::optional<int64_t> seconds);
std::string formatDuration(std::optional<std::chrono::nanoseconds> d);
// A text of at most n bytes unchanged, else its first n-1 bytes (backed off so that no
// character is split) and "…".
std::string truncateText(std::string_view s, std::size_t n);
// The default text of a cell value; `defaultValue` for an absent one.
std::string defaultStringFormat(const CellValue& v, std::string_view defaultValue);
// The cell of a sync-status column.
std::string formatSyncStatus(const CellValue& v);
bool syncStatusApplies(const CellValue& v);

template <class T>
class tableFormatterColumnBuilder;

template <class T>
struct tableColumn {
  std::string name;
  bool fixed = false;
  std::function<Result<CellValue>(const T& row)> extractor;
  CellFormatter formatter;
  std::function<bool(const T& row)> includeIfPredicate;
  std::string defaultValue;

  std::string format(const TextPrinter& tp, const T& row) const {
    Result<CellValue> v = extractor(row);
    // A value that cannot be taken or formatted leaves its cell empty; the table goes on.
    if (!v.ok()) return "";
    if (formatter) {
      Result<std::string> s = formatter(v.value(), tp);
      return s.ok() ? s.value() : "";
    }
    return defaultStringFormat(v.value(), defaultValue);
  }
};

template <class T>
class tableFormatter : public rawTextFormatter {
 public:
  using Extractor = std::function<Result<CellValue>(const T& row)>;

  tableFormatterColumnBuilder<T> col(std::string name, Extractor extractor);
  tableFormatter& sortBy(std::function<bool(const T& a, const T& b)> less) {
    sortByCallback_ = std::move(less);
    return *this;
  }

  // Writes the rows; sorts them in place first when the table sorts.
  Result<void> WriteTo(const TextPrinter& tp, std::vector<T>& rows) {
    if (sortByCallback_) std::stable_sort(rows.begin(), rows.end(), sortByCallback_);
    std::vector<const T*> ptrs;
    ptrs.reserve(rows.size());
    for (const T& r : rows) ptrs.push_back(&r);
    return write(tp, ptrs);
  }

  Result<void> RawWriteTo(const TextPrinter& tp, const Output& value) override {
    if constexpr (ProtoMessage<T>) {
      if (value.kind() == Output::Kind::kMessageList && value.element_type() == RowTypeName()) {
        std::vector<const T*> ptrs;
        for (const auto* m : value.messages()) ptrs.push_back(static_cast<const T*>(m));
        if (sortByCallback_) {
          std::stable_sort(ptrs.begin(), ptrs.end(),
                           [this](const T* a, const T* b) { return sortByCallback_(*a, *b); });
        }
        return write(tp, ptrs);
      }
    } else {
      if (std::vector<T>* rows = value.records<T>()) return WriteTo(tp, *rows);
    }
    return Errorf("%s is wrong type for %s table formatter", value.key(), RowTypeName());
  }

  static std::string RowTypeName() {
    if constexpr (ProtoMessage<T>) {
      return MessageName<T>();
    } else {
      return RecordTraits<T>::TypeName();
    }
  }
  // The registry key of lists of T.
  static std::string ListKey() {
    if constexpr (ProtoMessage<T>) {
      return "[]*" + RowTypeName();
    } else {
      return "[]" + RowTypeName();
    }
  }

  std::vector<tableColumn<T>>& columns() { return columns_; }

 private:
  friend class tableFormatterColumnBuilder<T>;

  Result<void> write(const TextPrinter& tp, const std::vector<const T*>& rows) const {
    std::vector<const tableColumn<T>*> shown;
    for (const auto& c : columns_) {
      if (!c.includeIfPredicate ||
          std::any_of(rows.begin(), rows.end(), [&](const T* r) { return c.includeIfPredicate(*r); })) {
        shown.push_back(&c);
      }
    }
    TabWriter tw = tp.newTabWriter();
    std::string line;
    for (const auto* c : shown) {
      line += c->name;
      if (!c->fixed) line += '\t';
    }
    line += '\n';
    VEXA_CHECK(tw.Write(line));
    for (const T* r : rows) {
      line.clear();
      for (const auto* c : shown) {
        line += c->format(tp, *r);
        if (!c->fixed) line += '\t';
      }
      line += '\n';
      VEXA_CHECK(tw.Write(line));
    }
    return tw.Flush();
  }

  std::vector<tableColumn<T>> columns_;
  std::function<bool(const T&, const T&)> sortByCallback_;
};

// The declaration cursor: every setting applies to the last column added.
template <class T>
class tableFormatterColumnBuilder {
 public:
  explicit tableFormatterColumnBuilder(tableFormatter<T>* table) : table_(table) {}

  tableFormatterColumnBuilder col(std::string name, typename tableFormatter<T>::Extractor e) {
    return table_->col(std::move(name), std::move(e));
  }
  tableFormatterColumnBuilder& sortBy(std::function<bool(const T&, const T&)> less) {
    table_->sortBy(std::move(less));
    return *this;
  }
  tableFormatterColumnBuilder& includeIf(std::function<bool(const T&)> predicate) {
    last().includeIfPredicate = std::move(predicate);
    return *this;
  }
  tableFormatterColumnBuilder& isFixed() {
    last().fixed = true;
    return *this;
  }
  tableFormatterColumnBuilder& withDefault(std::string text) {
    last().defaultValue = std::move(text);
    return *this;
  }
  tableFormatterColumnBuilder& asBool() { return withDefault("false"); }

  // Composes: a second formatter gets the text the first one produced.
  tableFormatterColumnBuilder& withFormatter(CellFormatter f) {
    CellFormatter g = std::move(last().formatter);
    if (!g) {
      last().formatter = std::move(f);
    } else {
      last().formatter = [f = std::move(f), g = std::move(g)](const CellValue& v,
                                                              const TextPrinter& tp) -> Result<std::string> {
        VEXA_TRY(std::string s, g(v, tp));
        return f(CellValue(std::move(s)), tp);
      };
    }
    return *this;
  }
  tableFormatterColumnBuilder& withStringFormatter(StringFormatter h) {
    CellFormatter g = std::move(last().formatter);
    std::size_t index = index_;
    tableFormatter<T>* table = table_;
    last().formatter = [h = std::move(h), g = std::move(g), table, index](
                           const CellValue& v, const TextPrinter& tp) -> Result<std::string> {
      std::string s;
      if (g) {
        VEXA_TRY(std::string t, g(v, tp));
        s = std::move(t);
      } else {
        // The column's default as it stands when printing, also when declared later.
        s = defaultStringFormat(v, table->columns_[index].defaultValue);
      }
      return h(s, tp);
    };
    return *this;
  }
  tableFormatterColumnBuilder& truncateAt(std::size_t n) {
    return withStringFormatter(
        [n](std::string_view s, const TextPrinter&) -> Result<std::string> { return truncateText(s, n); });
  }
  tableFormatterColumnBuilder& resourceName(const names::ResourceNameFieldExtractor& extractor);
  tableFormatterColumnBuilder& commaSeparatedString() {
    std::size_t index = index_;
    tableFormatter<T>* table = table_;
    return withFormatter([table, index](const CellValue& v, const TextPrinter&) -> Result<std::string> {
      if (v.absent()) return std::string();
      if (const auto* l = std::get_if<CellValue::TextList>(&v.data())) {
        std::string out;
        if (l->items) {
          for (std::size_t i = 0; i < l->items->size(); ++i) {
            if (i > 0) out += ',';
            out += (*l->items)[i];
          }
        }
        return out;
      }
      return defaultStringFormat(v, table->columns_[index].defaultValue);
    });
  }
  // For columns whose value is a SyncInfo: shown when some row is synchronised between regions.
  tableFormatterColumnBuilder& asSyncStatus() {
    typename tableFormatter<T>::Extractor e = last().extractor;
    last().includeIfPredicate = [e](const T& row) {
      Result<CellValue> v = e(row);
      return v.ok() && syncStatusApplies(v.value());
    };
    return withFormatter([](const CellValue& v, const TextPrinter&) -> Result<std::string> {
      return formatSyncStatus(v);
    });
  }

  Result<void> WriteTo(const TextPrinter& tp, std::vector<T>& rows) { return table_->WriteTo(tp, rows); }
  Result<void> RawWriteTo(const TextPrinter& tp, const Output& value) {
    return table_->RawWriteTo(tp, value);
  }

 private:
  friend class tableFormatter<T>;
  tableFormatterColumnBuilder(tableFormatter<T>* table, std::size_t index) : table_(table), index_(index) {}
  tableColumn<T>& last() { return table_->columns_[index_]; }

  tableFormatter<T>* table_;
  std::size_t index_ = 0;
};

template <class T>
tableFormatterColumnBuilder<T> tableFormatter<T>::col(std::string name, Extractor extractor) {
  tableColumn<T> c;
  c.name = std::move(name);
  c.extractor = std::move(extractor);
  columns_.push_back(std::move(c));
  return tableFormatterColumnBuilder<T>(this, columns_.size() - 1);
}

// The text of a name's field for resource-name columns (empty stays empty).
std::string resourceNameField(const names::ResourceNameFieldExtractor& extractor, std::string_view text);

template <class T>
tableFormatterColumnBuilder<T>& tableFormatterColumnBuilder<T>::resourceName(
    const names::ResourceNameFieldExtractor& extractor) {
  auto shared = std::make_shared<const names::ResourceNameFieldExtractor>(extractor);
  return withStringFormatter([shared](std::string_view s, const TextPrinter&) -> Result<std::string> {
    return resourceNameField(*shared, s);
  });
}

// A new empty table for rows of type T, registered for lists of T (replacing an earlier one).
template <class T>
tableFormatter<T>& registerTableFormatter(TextFormatterRegistry& registry = textFormatters()) {
  auto table = std::make_shared<tableFormatter<T>>();
  tableFormatter<T>& ref = *table;
  storeTableFormatter(registry, tableFormatter<T>::ListKey(), std::move(table));
  return ref;
}

}  // namespace vexa::printer
