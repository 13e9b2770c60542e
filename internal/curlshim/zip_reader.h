// Zip archives held in memory, read through the loader of libzip: the one way the program
// opens an archive it downloaded and reads its entries.
#pragma once

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/result.h"

namespace vexa::zipshim {

// An entry's content passed the bound its reader set.
inline constexpr ErrorId kErrEntryTooLarge{"archive entry too large"};

class MemoryArchive {
 public:
  // Opens `bytes` read-only; they must outlive the archive. The error is libzip's reason.
  static Result<MemoryArchive> Open(std::string_view bytes);
  MemoryArchive(MemoryArchive&& other) noexcept;
  MemoryArchive& operator=(MemoryArchive&& other) noexcept;
  MemoryArchive(const MemoryArchive&) = delete;
  MemoryArchive& operator=(const MemoryArchive&) = delete;
  ~MemoryArchive();

  zip_t* get() const { return z_; }
  // The number of entries.
  int64_t size() const;
  // The entry's name as stored (no conversion); "" when it has none.
  std::string Name(int64_t index) const;
  // The entry's content whole. With `max` > 0, an entry longer than `max` bytes fails with
  // kErrEntryTooLarge as soon as it is seen to be. `name` names the entry in errors.
  Result<std::string> Read(int64_t index, const std::string& name, int64_t max = 0) const;

 private:
  explicit MemoryArchive(zip_t* z) : z_(z) {}
  zip_t* z_ = nullptr;
};

}  // namespace vexa::zipshim
