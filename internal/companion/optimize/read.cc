#include "internal/companion/optimize/read.h"

#include <chrono>
#include <optional>

#include "internal/base/duration.h"
#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/base/urlx.h"
#include "internal/companion/systemid/systemid.h"
#include "internal/httpx/http.h"
#include "internal/jsonhttp/jsonhttp.h"

namespace vexa::companion::optimize {

namespace {

constexpr auto kLimit = std::chrono::seconds(60);

using Flags = std::map<std::string, std::string>;

struct Row {
  std::vector<std::string> words;
  int operands;
  const char* surface;
  const char* path;    // the whole path, or the part before the operand
  const char* suffix;  // after the operand
  std::optional<Flags> flags;
};

const std::vector<Row>& ReadCommands() {
  static const std::vector<Row> rows = {
      {{"spend", "get"}, 0, "portfolio", "/v1/spend", "",
       Flags{{"from", "from"}, {"to", "to"}, {"by", "by"}, {"classes", ""}}},
      {{"spend", "compare"}, 0, "portfolio", "/v1/spend/compare", "",
       Flags{{"from", "from"},
             {"to", "to"},
             {"against-from", "againstFrom"},
             {"against-to", "againstTo"},
             {"by", "by"}}},
      {{"spend", "series"}, 0, "portfolio", "/v1/spend/series", "",
       Flags{{"from", "from"}, {"to", "to"}, {"granularity", "granularity"}, {"by", "by"}}},
      {{"spend", "system-ids"}, 0, "portfolio", "/v1/spend/system-ids", "", std::nullopt},
      {{"pricing-catalog", "get"}, 0, "portfolio", "/v1/pricing/catalog", "", Flags{{"at", "at"}}},
      {{"pricing-catalog", "versions", "list"}, 0, "portfolio", "/v1/pricing/catalog/versions", "",
       std::nullopt},
      {{"rulesets", "list"}, 0, "gateway", "/v1/routing/rulesets", "", std::nullopt},
      {{"rulesets", "get"}, 1, "gateway", "/v1/routing/rulesets", "", std::nullopt},
      {{"rulesets", "history"}, 1, "gateway", "/v1/routing/rulesets", "/history", std::nullopt},
      {{"use-cases", "working-set"}, 0, "gateway", "/v1/routing/use-cases", "", std::nullopt},
      {{"use-cases", "exemplars", "list"}, 1, "gateway", "/v1/routing/use-cases", "",
       std::nullopt},
      {{"use-cases", "manifests", "list"}, 0, "gateway", "/v1/routing/manifests", "", std::nullopt},
      {{"use-cases", "manifests", "get"}, 1, "gateway", "/v1/routing/manifests", "", std::nullopt},
      {{"use-cases", "manifests", "diff"}, 1, "gateway", "/v1/routing/manifests", "/diff",
       std::nullopt},
  };
  return rows;
}

bool Valueless(std::string_view name) { return name == "classes"; }

// An operand names one thing on the service; a name that would walk the service's paths
// ("." or "..") or vanish (empty) is refused before anything is sent.
std::optional<Error> CheckOperand(std::string_view operand) {
  if (operand.empty() || operand == "." || operand == "..") {
    return Errorf("%q is not a name the console reads", operand);
  }
  return std::nullopt;
}

std::string TrimSpace(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(" \t\r\n\v\f");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

Result<Parsed> parse(const std::vector<std::string>& args, const Flags& flags) {
  Parsed out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (!a.starts_with("--")) {
      out.operands.push_back(a);
      continue;
    }
    std::string body = a.substr(2);
    size_t eq = body.find('=');
    std::string name = body.substr(0, eq);
    if (flags.find(name) == flags.end()) {
      return Errorf("--%s is not a flag the console reads with", name);
    }
    if (eq != std::string::npos) {
      out.flags[name] = body.substr(eq + 1);
    } else if (Valueless(name)) {
      out.flags[name] = "";
    } else if (i + 1 < args.size()) {
      out.flags[name] = args[++i];
    } else {
      return Errorf("--%s takes a value", name);
    }
  }
  return out;
}

Result<Request> requestFor(const std::vector<std::string>& words) {
  static const Flags kNone;
  for (const auto& row : ReadCommands()) {
    if (words.size() < row.words.size()) continue;
    if (!std::equal(row.words.begin(), row.words.end(), words.begin())) continue;
    std::vector<std::string> rest(words.begin() + static_cast<long>(row.words.size()), words.end());
    auto parsed = parse(rest, row.flags ? *row.flags : kNone);
    if (!parsed.ok()) return parsed.error();
    if (static_cast<int>(parsed->operands.size()) != row.operands) {
      return Errorf("takes %d operands, not %d", row.operands, parsed->operands.size());
    }
    Request req;
    req.surface = row.surface;
    req.path = row.path;
    if (row.operands == 1) {
      if (auto err = CheckOperand(parsed->operands[0])) return *err;
      req.path += "/" + url::PathEscape(parsed->operands[0]) + row.suffix;
    }
    for (const auto& [flag, value] : parsed->flags) {
      const std::string& param = row.flags->at(flag);
      if (!param.empty()) req.query[param] = value;
    }
    return req;
  }
  return Error("not a read the console makes in process");
}

Result<std::string> get(const Context& ctx, const optimizeenv::Reader& reader,
                        const std::vector<std::string>& words) {
  std::string label = "vexa optimize " + text::Join(words, " ");
  auto req = requestFor(systemid::Args(words));
  if (!req.ok()) return Errorf("%s: %w", label, req.error());
  auto base = reader.Base(req->surface);
  if (!base.ok()) return Errorf("%s: %w", label, base.error());
  auto [limited, cancel] = WithTimeout(ctx, kLimit);
  url::Values values;
  for (const auto& [k, v] : req->query) values.emplace(k, v);
  std::string query = values.empty() ? "" : url::EncodeQuery(values);
  // One byte past the limit tells an answer at the limit from one beyond it.
  auto resp = reader.Get(limited, req->surface, *base, req->path, query, kMaxAnswer + 1);
  auto ended = limited.Err();
  bool expired = ended && Is(*ended, kErrDeadlineExceeded);
  cancel();
  if (!resp.ok()) {
    if (expired) {
      return jsonhttp::Errorf(504, "%s timed out after %s", label,
                              FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(kLimit)));
    }
    return Errorf("%s: %w", label, resp.error());
  }
  if (resp->status >= 400) {
    std::string text = TrimSpace(std::string_view(resp->body).substr(0, kMaxErrorBody));
    if (text.empty()) {
      text = Sprintf("the %s service answered %d %s", req->surface, resp->status,
                     httpx::StatusText(resp->status));
    }
    return jsonhttp::Errorf(resp->status, "%s: %s", label, text);
  }
  if (resp->truncated || static_cast<int64_t>(resp->body.size()) > kMaxAnswer) {
    return Errorf("%s answered more than %d MiB", label, kMaxAnswer >> 20);
  }
  return systemid::Response(resp->body);
}

tokenomics::kit::Read NewRead(bool enabled, optimizeenv::Reader reader, Logf logf) {
  if (!logf) logf = [](const std::string&) {};
  return [enabled, reader = std::move(reader), logf = std::move(logf)](
             const Context& ctx, const std::vector<std::string>& words) -> Result<std::string> {
    if (!enabled) return Error(optimizeenv::kErrNotEnabled);
    auto start = std::chrono::steady_clock::now();
    auto out = get(ctx, reader, words);
    if (!out.ok()) {
      auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      logf(Sprintf("vexa optimize %s failed after %s: %v", text::Join(words, " "),
                   FormatDuration(std::chrono::duration_cast<std::chrono::nanoseconds>(took)),
                   out.error()));
    }
    return out;
  };
}

}  // namespace vexa::companion::optimize
