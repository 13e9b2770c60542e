// Helpers the two kinds of approval files share. Private to this library.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexa::exitconditions::detail {

inline constexpr size_t kMaxApprovalEntries = 256;
inline constexpr size_t kMaxApprovalBytes = 16384;

void JournalWrite(const std::string& path, std::string_view bytes);
void JournalRemoved(const std::string& path);
void SetHooks(std::function<void(const std::string&, std::string_view)> wrote,
              std::function<void(const std::string&)> removed);

// The bytes of a regular file of at most `max` bytes, opened without following a link;
// nullopt for anything else.
std::optional<std::string> ReadSmallRegular(const std::string& path, size_t max);

// The entry names of a folder in byte order; nullopt when it does not exist. Other errors
// leave errno set and give an empty optional with `failed` true.
std::optional<std::vector<std::string>> ListNames(const std::string& dir, bool* failed);

}  // namespace vexa::exitconditions::detail
