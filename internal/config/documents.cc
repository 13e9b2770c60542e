// YAML forms of the configuration and cache documents, the old-layout migration and the time
// texts both files use.
#include "internal/config/documents.h"

#include <ctime>

#include "internal/base/format.h"
#include "internal/base/timefmt.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/emit.h"
#include "internal/yaml/parse.h"

namespace vexa::config {
namespace documents_impl {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

std::string TypeMismatch(const yaml::Node& n, std::string_view type) {
  return Sprintf("line %d: cannot unmarshal %s into %s", n.line(), n.Tag(), type);
}

void ReadTime(yaml::RecordReader& r, std::string_view key, Time* out) {
  yaml::Node n = r.Field(key).Resolve();
  if (!n) return;
  if (n.IsNull()) {
    *out = Time{};
    return;
  }
  if (!n.IsScalar()) {
    r.AddError(TypeMismatch(n, "time.Time"));
    return;
  }
  auto t = ParseTime(n.value());
  if (!t.ok()) {
    r.AddError(Sprintf("line %d: cannot unmarshal %s `%s` into time.Time", n.line(), n.Tag(),
                       n.value()));
    return;
  }
  *out = *t;
}

yaml::Node TimeNode(Time t) { return yaml::Node::Scalar(FormatDocumentTime(t), "!!timestamp"); }

yaml::Node ValuesNode(const std::map<std::string, std::string>& values) {
  yaml::Node m = yaml::Map();
  for (const auto& [k, v] : values) m.Add(k, yaml::Str(v));
  m.SortKeys();
  return m;
}

Result<std::string> EmitDoc(const yaml::Node& root) { return yaml::Emit(root); }

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Time FromUnix(UnixTime u) {
  // Instants outside the clock's range (the year-one zero time among them) read as zero.
  constexpr int64_t kLimit = 9'000'000'000;  // about 285 years either side of 1970
  if (u.seconds > kLimit || u.seconds < -kLimit) return Time{};
  return Time{} + std::chrono::duration_cast<Time::duration>(std::chrono::seconds(u.seconds) +
                                                             std::chrono::nanoseconds(u.nanos));
}

// Reads up to `max` digits (at least `min`) at `*i`.
bool Digits(std::string_view s, size_t* i, int min, int max, int64_t* out) {
  int n = 0;
  int64_t v = 0;
  while (*i < s.size() && n < max && s[*i] >= '0' && s[*i] <= '9') {
    v = v * 10 + (s[*i] - '0');
    ++*i;
    ++n;
  }
  *out = v;
  return n >= min;
}

// The YAML timestamp forms: "2001-12-14", "2001-12-14t21:59:43.10-05:00",
// "2001-12-14 21:59:43.10 -5", "2001-12-14 21:59:43.10" (UTC).
bool ParseYamlTimestamp(std::string_view s, UnixTime* out) {
  size_t i = 0;
  int64_t y, mo, d, h = 0, mi = 0, sec = 0, nanos = 0, off = 0;
  if (!Digits(s, &i, 4, 4, &y) || i >= s.size() || s[i++] != '-') return false;
  if (!Digits(s, &i, 1, 2, &mo) || i >= s.size() || s[i++] != '-') return false;
  if (!Digits(s, &i, 1, 2, &d)) return false;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return false;
  if (i < s.size()) {
    if (s[i] == 'T' || s[i] == 't') {
      ++i;
    } else if (s[i] == ' ' || s[i] == '\t') {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    } else {
      return false;
    }
    if (!Digits(s, &i, 1, 2, &h) || i >= s.size() || s[i++] != ':') return false;
    if (!Digits(s, &i, 2, 2, &mi) || i >= s.size() || s[i++] != ':') return false;
    if (!Digits(s, &i, 2, 2, &sec)) return false;
    if (h > 23 || mi > 59 || sec > 60) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      int n = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (n < 9) nanos = nanos * 10 + (s[i] - '0');
        ++n;
        ++i;
      }
      if (n == 0) return false;
      for (int k = n; k < 9; ++k) nanos *= 10;
    }
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size()) {
      if (s[i] == 'Z') {
        ++i;
      } else if (s[i] == '+' || s[i] == '-') {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int64_t oh, om = 0;
        if (!Digits(s, &i, 1, 2, &oh)) return false;
        if (i < s.size() && s[i] == ':') {
          ++i;
          if (!Digits(s, &i, 2, 2, &om)) return false;
        }
        off = sign * (oh * 3600 + om * 60);
      } else {
        return false;
      }
    }
    if (i != s.size()) return false;
  }
  out->seconds = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                 h * 3600 + mi * 60 + sec - off;
  out->nanos = static_cast<int32_t>(nanos);
  return true;
}

std::string Format(Time t, bool fraction) {
  if (t == Time{}) return std::string(kZeroTime);
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (fraction && nanos != 0) {
    std::string frac = Sprintf("%09d", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  long off = tm.tm_gmtoff;
  if (off == 0) {
    out += "Z";
  } else {
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    out += Sprintf("%c%02d:%02d", sign, off / 3600, (off % 3600) / 60);
  }
  return out;
}

}  // namespace documents_impl

void SetValue(std::map<std::string, std::string>& values, std::string_view key, std::string_view value) {
  if (value.empty()) {
    values.erase(std::string(key));
  } else {
    values[std::string(key)] = std::string(value);
  }
}

Config::CacheData FreshCache() {
  Config::CacheData c;
  c.commandVersion = std::string(CommandVersion);
  c.checkExpirationDate = Now();
  return c;
}

Result<void> DecodeConfig(std::string_view text, Config::ConfigData* doc) {
  VEXA_TRY(yaml::Node root, yaml::Parse(text));
  yaml::RecordReader r(root.Resolve(), "config.configData", false);
  r.String("version", &doc->version);
  r.List("contexts", "[]config.contextConfig", &doc->contexts,
         [](const yaml::Node& n, ContextConfig* c) -> Result<void> {
           yaml::RecordReader cr(n, "config.contextConfig", false);
           cr.String("name", &c->name);
           cr.StringMap("values", &c->values);
           return cr.Finish();
         });
  r.String("current-context", &doc->currentContext);
  return r.Finish();
}

Result<void> DecodeCache(std::string_view text, Config::CacheData* doc) {
  namespace impl = documents_impl;
  VEXA_TRY(yaml::Node root, yaml::Parse(text));
  yaml::RecordReader r(root.Resolve(), "config.cacheData", false);
  r.String("command-version", &doc->commandVersion);
  r.List(
      "contexts", "[]config.contextCache", &doc->contexts,
      [](const yaml::Node& n, ContextCache* c) -> Result<void> {
        yaml::RecordReader cr(n, "config.contextCache", false);
        cr.String("name", &c->name);
        cr.StringMap("values", &c->values);
        cr.List("project-cache", "[]config.CachedProject", &c->projectCache,
                [](const yaml::Node& pn, CachedProject* p) -> Result<void> {
                  yaml::RecordReader pr(pn, "config.CachedProject", false);
                  pr.String("id", &p->id);
                  pr.String("owner-id", &p->ownerId);
                  pr.String("friendly-name", &p->friendlyName);
                  pr.String("owner-friendly-name", &p->ownerFriendlyName);
                  pr.String("owner-type", &p->ownerType);
                  impl::ReadTime(pr, "expire-date", &p->expireDate);
                  return pr.Finish();
                });
        cr.List("organization-cache", "[]config.CachedOrganization",
                &c->organizationCache,
                [](const yaml::Node& on, CachedOrganization* o) -> Result<void> {
                  yaml::RecordReader orr(on, "config.CachedOrganization", false);
                  orr.String("id", &o->id);
                  orr.String("friendly-name", &o->friendlyName);
                  impl::ReadTime(orr, "expire-date", &o->expireDate);
                  return orr.Finish();
                });
        return cr.Finish();
      });
  impl::ReadTime(r, "check-expiration-date", &doc->checkExpirationDate);
  return r.Finish();
}

std::string EncodeConfig(const Config::ConfigData& doc) {
  namespace impl = documents_impl;
  yaml::Node root = yaml::Map();
  root.Set("version", yaml::Str(doc.version));
  yaml::Node contexts = yaml::Seq();
  for (const ContextConfig& c : doc.contexts) {
    yaml::Node m = yaml::Map();
    m.Set("name", yaml::Str(c.name));
    m.Set("values", impl::ValuesNode(c.values));
    contexts.Append(m);
  }
  root.Set("contexts", contexts);
  root.Set("current-context", yaml::Str(doc.currentContext));
  // Built from plain texts and maps, the tree always emits.
  return impl::EmitDoc(root).value_or("");
}

std::string EncodeCache(const Config::CacheData& doc) {
  namespace impl = documents_impl;
  yaml::Node root = yaml::Map();
  root.Set("command-version", yaml::Str(doc.commandVersion));
  yaml::Node contexts = yaml::Seq();
  for (const ContextCache& c : doc.contexts) {
    yaml::Node m = yaml::Map();
    m.Set("name", yaml::Str(c.name));
    m.Set("values", impl::ValuesNode(c.values));
    yaml::Node projects = yaml::Seq();
    for (const CachedProject& p : c.projectCache) {
      yaml::Node pm = yaml::Map();
      pm.Set("id", yaml::Str(p.id));
      pm.Set("owner-id", yaml::Str(p.ownerId));
      pm.Set("friendly-name", yaml::Str(p.friendlyName));
      pm.Set("owner-friendly-name", yaml::Str(p.ownerFriendlyName));
      pm.Set("owner-type", yaml::Str(p.ownerType));
      pm.Set("expire-date", impl::TimeNode(p.expireDate));
      projects.Append(pm);
    }
    m.Set("project-cache", projects);
    yaml::Node orgs = yaml::Seq();
    for (const CachedOrganization& o : c.organizationCache) {
      yaml::Node om = yaml::Map();
      om.Set("id", yaml::Str(o.id));
      om.Set("friendly-name", yaml::Str(o.friendlyName));
      om.Set("expire-date", impl::TimeNode(o.expireDate));
      orgs.Append(om);
    }
    m.Set("organization-cache", orgs);
    contexts.Append(m);
  }
  root.Set("contexts", contexts);
  root.Set("check-expiration-date", impl::TimeNode(doc.checkExpirationDate));
  return impl::EmitDoc(root).value_or("");
}

void MigrateV1alpha(Config::ConfigData* doc) {
  static constexpr std::string_view kTokenKeys[] = {
      "access-token",       "access-token-expiry",       "container-registry-access-token",
      "container-registry-access-token-expiry",          "kubernetes-token",
      "kubernetes-token-expiry", "system-roles-token",   "system-roles-token-expiry",
  };
  constexpr std::string_view kRegionSuffix = "-Region";
  for (ContextConfig& c : doc->contexts) {
    for (std::string_view k : kTokenKeys) c.values.erase(std::string(k));
    for (auto it = c.values.begin(); it != c.values.end();) {
      const std::string& k = it->first;
      bool region = k.size() >= kRegionSuffix.size() &&
                    k.compare(k.size() - kRegionSuffix.size(), kRegionSuffix.size(),
                              kRegionSuffix) == 0;
      it = region ? c.values.erase(it) : std::next(it);
    }
  }
  doc->version = "v1";
}

std::string FormatDocumentTime(Time t) { return documents_impl::Format(t, true); }
std::string FormatValueTime(Time t) { return documents_impl::Format(t, false); }

Result<Time> ParseTime(std::string_view text) {
  auto u = ParseRFC3339Unix(text);
  if (u.ok()) return documents_impl::FromUnix(*u);
  UnixTime y;
  if (documents_impl::ParseYamlTimestamp(text, &y)) return documents_impl::FromUnix(y);
  return u.error();
}

Result<Time> ParseValueTime(std::string_view text) {
  VEXA_TRY(UnixTime u, ParseRFC3339Unix(text));
  return documents_impl::FromUnix(u);
}

Time AddCalendarDays(Time t, int days) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto rest = since - secs;
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  tm.tm_mday += days;
  tm.tm_isdst = -1;
  std::time_t moved = std::mktime(&tm);
  return Time{} + std::chrono::seconds(moved) + rest;
}

}  // namespace vexa::config
