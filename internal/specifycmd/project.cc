#include "internal/specifycmd/project.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vexa::specifycmd {
namespace project_impl {

bool IsFolder(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace project_impl

std::string projectDir(std::string dir) {
  if (dir.empty()) dir = ".";
  std::error_code ec;
  std::filesystem::path start = std::filesystem::absolute(dir, ec).lexically_normal();
  if (ec) return dir;
  if (start.has_relative_path() && start.filename().empty()) start = start.parent_path();
  const char* home_env = std::getenv("HOME");
  std::filesystem::path home = home_env == nullptr ? std::filesystem::path() : std::filesystem::path(home_env);
  for (std::filesystem::path p = start;; p = p.parent_path()) {
    bool counts = p == start || std::filesystem::exists(p / "pom.xml", ec);
    if (p != home && project_impl::IsFolder(p / ".vexa") && counts) return p.string();
    if (p == p.parent_path()) break;
  }
  return dir;
}

}  // namespace vexa::specifycmd
