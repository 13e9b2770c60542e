// The verdicts area of the companion: the ledger as the other areas read it, and the loader, the
// only writer of the ledger, which turns one run or one file of verdicts into sealed verdicts
// of live control rows and writes them as one ledger file that a later load replaces.
//
//   verdicts::API api({.Project = lookup, .Chain = chain});
//   std::lock_guard hold(api.mu);  // loads and previews run one at a time
//   VEXA_TRY(auto result, api.load(folder, id, /*write=*/true, "pre-production", run, ""));
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/result.h"
#include "internal/companion/policies/policies.h"
#include "internal/companion/verdicts/ledger.h"
#include "internal/companion/verdicts/mapping.h"
#include "internal/companion/verdicts/runverdicts.h"
#include "internal/companion/verdicts/verdict.h"

namespace vexa::httpx {
struct Request;
class ResponseWriter;
}  // namespace vexa::httpx

namespace vexa::companion::verdicts {

struct Options {
  // The folder of a registered project; none when the id is unknown or the registry unreadable.
  std::function<std::optional<std::string>(const std::string& id)> Project;
  // The project's signed bundles, oldest first, and whether the project was found. May be
  // empty: no chain.
  std::function<Result<std::pair<std::vector<policies::SignedBundle>, bool>>(const std::string& id)> Chain;
  std::function<Result<std::pair<std::map<std::string, policies::Regulation>, bool>>(const std::string& id)>
      Regulations;
  // Reports a write: project id, label, project-relative paths. May be empty.
  std::function<void(const std::string& id, const std::string& label, const std::vector<std::string>& paths)> Wrote;
};

// The controls bundle a load used.
struct BundleInfo {
  std::string systemId;
  int64_t revision = 0;
  std::string corpusVersion;
};

struct LoadResult {
  std::string environment, source, target;
  bool replaces = false;
  BundleInfo bundle;
  std::vector<Verdict> verdicts;
  std::vector<Unmapped> unmapped;
  bool loaded = false;
};

// The answer of a load or a preview as JSON ("<", ">" and "&" kept as they are).
Result<std::string> encodeLoadResult(const LoadResult& r);

// "documents" and "pre-production" are loaded; anything else is refused with 400.
Result<void> loadable(const std::string& environment);

// The verdicts of one JSON Lines file of the project (unsealed). Any bad line fails the whole
// file with 422.
Result<batch> fromFile(const std::string& project, const bundle& b, const std::string& file,
                       const std::string& environment, const std::string& user, const std::string& loadTime);

// Whether `path` (absolute, below `project`) lies in the ledger folder, however that folder is
// named on the way.
Result<bool> inLedger(const std::string& project, const std::string& path);

class API {
 public:
  explicit API(Options opts);

  const Options& options() const { return opts_; }

  // Answers one request whose path, below the companion's prefix, begins "/verdicts/".
  void ServeHTTP(httpx::ResponseWriter& w, httpx::Request& r);

  // The ledger of a project: its entries with the system each is attributed to, problems and
  // counts, the chain as given and the ids that count as the project.
  Result<ledger> read(const std::string& projectID, const std::string& project,
                      const std::vector<policies::SignedBundle>& chain) const;

  // The project's verdicts, newest first, and whether the project was found.
  Result<std::pair<std::vector<Verdict>, bool>> Ledger(const std::string& projectID) const;

  // Loads (with `write`) or previews the verdicts of one run or one file. The caller holds `mu`.
  Result<LoadResult> load(const std::string& project, const std::string& projectID, bool write,
                          const std::string& environment, const std::string& run, const std::string& file) const;

  // Serialises loads and previews; readers do not take it.
  std::mutex mu;
  // The clock; "now" is its time in UTC cut to whole seconds.
  std::function<std::chrono::system_clock::time_point()> now;

 private:
  Options opts_;
};

}  // namespace vexa::companion::verdicts
