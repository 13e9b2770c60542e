// The constitution files of a workspace, the company policy's path and the hooks through
// which the policy fetch is reached.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "internal/base/format.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/resources.h"

namespace vexa::sdd {

namespace constitution_impl {

constexpr std::string_view kAdditionalName = "additional-constitution.md";

std::string SDKPath(const std::string& project) { return project + "/" + std::string(kSDKConstitutionFile); }
std::string AdditionalPath(const std::string& project) {
  return project + "/" + std::string(kAdditionalConstitutionFile);
}

// The policy fetch lives in a library that depends on this one; main installs it.
FetchPolicyOnlyFunc& FetchHook() {
  static FetchPolicyOnlyFunc fn;
  return fn;
}
PolicyClientFunc& ClientHook() {
  static PolicyClientFunc fn;
  return fn;
}

Result<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError(errno, "write");
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace constitution_impl

void SetFetchPolicyOnly(FetchPolicyOnlyFunc fn) { constitution_impl::FetchHook() = std::move(fn); }
void SetPolicyClient(PolicyClientFunc fn) { constitution_impl::ClientHook() = std::move(fn); }
const FetchPolicyOnlyFunc& FetchPolicyOnly() { return constitution_impl::FetchHook(); }
const PolicyClientFunc& PolicyClient() { return constitution_impl::ClientHook(); }

Result<std::string> VexaSDKConstitution(const std::string& project) {
  std::string path = constitution_impl::SDKPath(project);
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) {
    return Errorf("Vexa SDK constitution not found at %s \u2014 run 'vexa specify init .' to download it: %w", path,
                  text.error());
  }
  return std::move(*text);
}

Result<void> WriteVexaSDKConstitution(const std::string& project, std::string_view content) {
  std::string path = constitution_impl::SDKPath(project);
  std::string dir = project + "/.vexa/constitution";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Errorf("creating constitution directory: %w", SysError(ec.value(), "mkdir", dir));
  return fsutil::WriteAtomic(path, content, 0644);
}

Result<std::string> AdditionalConstitution(const std::string& project) {
  auto text = fsutil::ReadFile(constitution_impl::AdditionalPath(project));
  if (!text.ok()) {
    if (IsNotExist(text.error())) return std::string();
    return Errorf("reading additional constitution: %w", text.error());
  }
  return std::move(*text);
}

Result<void> AppendAdditionalConstitutionNote(const std::string& project) {
  std::string path = constitution_impl::SDKPath(project);
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) return Errorf("reading Vexa SDK constitution: %w", text.error());
  if (text->find(constitution_impl::kAdditionalName) != std::string::npos) return Ok();
  // Appended rather than rewritten: the file may be large and is only ever extended here.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return Errorf("opening Vexa SDK constitution for append: %w", SysError(errno, "open", path));
  std::string note = Sprintf(
      "\n\n---\n\n> **Note:** Additional constitution guidelines are available in `%s` in this directory.\n",
      constitution_impl::kAdditionalName);
  auto wrote = constitution_impl::WriteAll(fd, note);
  ::close(fd);
  if (!wrote.ok()) return Errorf("appending additional constitution note: %w", wrote.error());
  return Ok();
}

Result<std::string> ComposedConstitution(const std::string& project) {
  VEXA_TRY(std::string sdk, VexaSDKConstitution(project));
  VEXA_TRY(std::string additional, AdditionalConstitution(project));
  if (additional.empty()) return sdk;
  return "# Vexa SDK Constitution\n\n" + sdk + "\n\n---\n\n# Additional Constitution\n\n" + additional;
}

std::string GovernancePolicyPath(const std::string& project) {
  return project + "/" + std::string(kGovernancePolicyFile);
}

bool GovernancePolicyExists(const std::string& project) {
  std::error_code ec;
  return std::filesystem::exists(GovernancePolicyPath(project), ec);
}

Result<PolicyPath> EffectiveGovernancePolicyPath(const std::string& project, const std::string& given,
                                                 const config::SystemConfig& settings) {
  if (!settings.GovernancePolicyEnabled()) return PolicyPath{given, false};
  if (!GovernancePolicyExists(project)) {
    const FetchPolicyOnlyFunc& fetch = FetchPolicyOnly();
    if (!fetch) return Error("fetching org governance policy: no fetch is linked into this program");
    if (auto fetched = fetch(project, settings.GovernancePolicyURL); !fetched.ok()) {
      return Errorf("fetching org governance policy: %w", fetched.error());
    }
  }
  return PolicyPath{GovernancePolicyPath(project), true};
}

Result<PolicyPath> EffectiveGovernancePolicyPath(const std::string& project, const std::string& given) {
  return EffectiveGovernancePolicyPath(project, given, config::GetSystemConfig());
}

}  // namespace vexa::sdd
