// The user's Maven settings for the platform's dependency repository: the program's profile
// with its repository and plugin repository, the state of both, and the resolver's test.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "internal/base/format.h"
#include "internal/client/tlstrust/tlstrust.h"
#include "internal/codetool/codetool.h"
#include "internal/codetool/http.h"
#include "internal/codetool/maven_xml.h"
#include "internal/curlx/curlx.h"
#include "internal/fsutil/fsutil.h"
#include "internal/sdd/shown.h"

namespace vexa::codetool {
namespace maven_impl {

constexpr std::chrono::seconds kResolverTimeout{10};

std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The text of an element: its character data up to its first child element, comments skipped,
// not trimmed, so identifiers match only when they are exact.
std::string Text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) break;
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

pugi::xml_node Child(const pugi::xml_node& n, std::string_view name) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) return c;
  }
  return {};
}

template <typename F>
void EachChild(const pugi::xml_node& n, std::string_view name, F&& fn) {
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) fn(c);
  }
}

pugi::xml_node TakeOrAppend(pugi::xml_node parent, const char* name) {
  if (pugi::xml_node c = Child(parent, name)) return c;
  return parent.append_child(name);
}

void SetText(pugi::xml_node n, std::string_view value) {
  // The element's own character data is replaced; child elements stay.
  for (pugi::xml_node c = n.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) n.remove_child(c);
    c = next;
  }
  n.prepend_child(pugi::node_pcdata).set_value(std::string(value).c_str());
}

pugi::xml_node AppendWithText(pugi::xml_node parent, const char* name, std::string_view value) {
  pugi::xml_node n = parent.append_child(name);
  n.append_child(pugi::node_pcdata).set_value(std::string(value).c_str());
  return n;
}

pugi::xml_node Root(const pugi::xml_document& doc) {
  pugi::xml_node root = doc.document_element();
  if (root && LocalName(root) == "settings") return root;
  return {};
}

// The first `item` child of `list` whose `id` is `id`.
pugi::xml_node WithID(const pugi::xml_node& list, std::string_view item, std::string_view id) {
  pugi::xml_node found;
  EachChild(list, item, [&](pugi::xml_node c) {
    if (!found && Text(Child(c, "id")) == id) found = c;
  });
  return found;
}

bool HoldsRepository(const pugi::xml_node& profile) {
  pugi::xml_node repos = Child(profile, "repositories");
  return repos && WithID(repos, "repository", kRepositoryID);
}

bool HoldsPluginRepository(const pugi::xml_node& profile) {
  pugi::xml_node repos = Child(profile, "pluginRepositories");
  return repos && WithID(repos, "pluginRepository", kPluginRepositoryID);
}

void AppendPluginRepository(pugi::xml_node plugin_repos, const std::string& address) {
  pugi::xml_node repo = plugin_repos.append_child("pluginRepository");
  AppendWithText(repo, "id", kPluginRepositoryID);
  AppendWithText(repo, "name", kPluginRepositoryName);
  AppendWithText(repo, "url", address);
}

// Removes the white space between elements, so that indenting starts afresh.
void StripLayout(pugi::xml_node n) {
  bool has_elements = false;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element || c.type() == pugi::node_comment || c.type() == pugi::node_pi) {
      has_elements = true;
    }
  }
  for (pugi::xml_node c = n.first_child(); c;) {
    pugi::xml_node next = c.next_sibling();
    if (has_elements && c.type() == pugi::node_pcdata) {
      std::string_view v = c.value();
      if (v.find_first_not_of(" \t\r\n") == std::string_view::npos) n.remove_child(c);
    } else if (c.type() == pugi::node_element) {
      StripLayout(c);
    }
    c = next;
  }
}

Result<std::string> HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  struct passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') return std::string(pw->pw_dir);
  return Error("$HOME is not defined");
}

// A copy of the settings under `backup`, created exclusively (never through a link) with the
// original's mode, so the original stays in place until its replacement is whole.
Result<void> CopyToBackup(const std::string& path, const std::string& backup) {
  VEXA_TRY(std::string content, fsutil::ReadFile(path));
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return SysError(errno, "open", backup);
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = errno;
      ::close(fd);
      ::unlink(backup.c_str());
      return SysError(e, "write", backup);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int e = errno;
    ::unlink(backup.c_str());
    return SysError(e, "write", backup);
  }
  return Ok();
}

// Replaces the settings whole. A settings path that is a link has the file it leads to edited,
// so a managed dotfile stays linked; the file keeps its mode (a new one is owner-only, as it
// holds the download credential).
Result<void> WriteSettings(pugi::xml_document& doc, const std::string& path) {
  std::string target = path;
  mode_t mode = 0600;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (auto real = fsutil::ResolveLinks(path); real.ok()) target = *real;
  }
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return SysError(EISDIR, "open", path);
    mode = st.st_mode & 07777;
  }
  return fsutil::WriteAtomic(target, formatXML(doc), mode);
}

Result<std::string> BackUp(const std::string& path, std::ostream& out) {
  auto backup = backupName(path);
  if (!backup.ok()) return Errorf("failed to back up existing settings.xml file: %w", backup.error());
  if (auto copied = CopyToBackup(path, *backup); !copied.ok()) {
    return Errorf("failed to back up existing settings.xml file: %w", copied.error());
  }
  out << Sprintf("Backed up existing Maven settings.xml file to %s\n", *backup);
  return *backup;
}

// The program's profile added to the document, which then replaces the settings.
Result<void> AddResolverAndWrite(pugi::xml_document& doc, std::string_view scope, const std::string& address,
                                 const std::string& path, std::string_view write_failure) {
  if (auto added = addRepositoryElement(doc, scope, address); !added.ok()) {
    return Errorf("failed to add Vexa resolver to new settings document: %w", added.error());
  }
  if (auto wrote = WriteSettings(doc, path); !wrote.ok()) return Wrap(wrote.error(), write_failure);
  return Ok();
}

}  // namespace maven_impl

Result<void> readXMLDocument(std::string_view text, pugi::xml_document& doc) {
  // No document type is processed: pugixml expands no external entities and reads no DTD.
  pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(),
                      pugi::parse_default | pugi::parse_declaration | pugi::parse_comments | pugi::parse_pi |
                          pugi::parse_ws_pcdata,
                      pugi::encoding_auto);
  if (!parsed) return Errorf("%s at offset %d", parsed.description(), static_cast<int64_t>(parsed.offset));
  return Ok();
}

Result<void> readXMLDocumentFromPath(const std::string& path, pugi::xml_document& doc) {
  auto text = fsutil::ReadFile(path);
  if (!text.ok()) return Errorf("failed to read existing settings.xml file: %w", text.error());
  if (auto ok = readXMLDocument(*text, doc); !ok.ok()) {
    return Errorf("failed to read existing settings.xml file: %w", ok.error());
  }
  return Ok();
}

std::string formatXML(pugi::xml_document& doc, const char* indent) {
  maven_impl::StripLayout(doc);
  std::ostringstream out;
  doc.save(out, indent, pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  return out.str();
}

void createNewSettingsDocument(pugi::xml_document& doc) {
  doc.reset();
  pugi::xml_node decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  pugi::xml_node root = doc.append_child("settings");
  root.append_attribute("xmlns") = std::string(kSettingsNamespace).c_str();
}

void addPluginRepository(pugi::xml_node profile, std::string_view, const std::string& address) {
  using namespace maven_impl;  // NOLINT
  pugi::xml_node plugin_repos = TakeOrAppend(profile, "pluginRepositories");
  if (pugi::xml_node existing = WithID(plugin_repos, "pluginRepository", kPluginRepositoryID)) {
    if (pugi::xml_node url = Child(existing, "url"); url && Text(url) != address) SetText(url, address);
    return;
  }
  AppendPluginRepository(plugin_repos, address);
}

Result<void> addRepositoryElement(pugi::xml_document& doc, std::string_view scope, const std::string& address) {
  using namespace maven_impl;  // NOLINT
  pugi::xml_node root = Root(doc);
  if (!root) return Error("invalid settings document: missing settings root element");
  pugi::xml_node profiles = TakeOrAppend(root, "profiles");
  pugi::xml_node profile = WithID(profiles, "profile", kProfileID);
  if (!profile) {
    profile = profiles.append_child("profile");
    AppendWithText(profile, "id", kProfileID);
    AppendWithText(profile.append_child("activation"), "activeByDefault", "true");
  }
  pugi::xml_node repos = TakeOrAppend(profile, "repositories");
  if (pugi::xml_node existing = WithID(repos, "repository", kRepositoryID)) {
    if (pugi::xml_node url = Child(existing, "url"); url && Text(url) != address) SetText(url, address);
    return Ok();
  }
  pugi::xml_node repo = repos.append_child("repository");
  AppendWithText(repo, "id", kRepositoryID);
  AppendWithText(repo, "name", kRepositoryName);
  AppendWithText(repo, "url", address);
  pugi::xml_node active = TakeOrAppend(root, "activeProfiles");
  bool listed = false;
  EachChild(active, "activeProfile", [&](pugi::xml_node c) { listed = listed || Text(c) == kProfileID; });
  if (!listed) AppendWithText(active, "activeProfile", kProfileID);
  addPluginRepository(profile, scope, address);
  return Ok();
}

Result<void> addPluginRepositoryToExistingProfile(pugi::xml_document& doc, std::string_view,
                                                  const std::string& address) {
  using namespace maven_impl;  // NOLINT
  pugi::xml_node root = Root(doc);
  if (!root) return Error("invalid settings document: missing settings root element");
  pugi::xml_node profiles = Child(root, "profiles");
  if (!profiles) return Error("invalid settings document: missing profiles element");
  int updated = 0;
  EachChild(profiles, "profile", [&](pugi::xml_node profile) {
    if (!HoldsRepository(profile)) return;
    pugi::xml_node plugin_repos = TakeOrAppend(profile, "pluginRepositories");
    if (WithID(plugin_repos, "pluginRepository", kPluginRepositoryID)) return;
    AppendPluginRepository(plugin_repos, address);
    ++updated;
  });
  if (updated == 0) return Error("no Vexa repository profiles found to update");
  return Ok();
}

Result<std::string> getRepositoryURLFromSettings(const pugi::xml_document& doc) {
  using namespace maven_impl;  // NOLINT
  pugi::xml_node root = Root(doc);
  if (!root) return Error("invalid settings document: missing settings root element");
  pugi::xml_node profiles = Child(root, "profiles");
  if (!profiles) return Error("invalid settings document: missing profiles element");
  for (pugi::xml_node profile = profiles.first_child(); profile; profile = profile.next_sibling()) {
    if (profile.type() != pugi::node_element || LocalName(profile) != "profile") continue;
    pugi::xml_node repos = Child(profile, "repositories");
    if (!repos) continue;
    pugi::xml_node repo = WithID(repos, "repository", kRepositoryID);
    if (!repo) continue;
    pugi::xml_node url = Child(repo, "url");
    if (!url) return Error("invalid settings document: Vexa repository missing url element");
    return Text(url);
  }
  return Error("vexa repository not found in settings document");
}

VexaRepoStatus findExistingVexaRepo(const pugi::xml_document& doc) {
  using namespace maven_impl;  // NOLINT
  VexaRepoStatus status;
  pugi::xml_node root = Root(doc);
  if (!root) return status;
  std::vector<std::string> active;
  if (pugi::xml_node list = Child(root, "activeProfiles")) {
    EachChild(list, "activeProfile", [&](pugi::xml_node c) { active.push_back(Text(c)); });
  }
  bool repo_active = false;
  bool plugin_active = false;
  EachChild(Child(root, "profiles"), "profile", [&](pugi::xml_node profile) {
    ProfileRepoInfo info;
    info.ProfileID = Text(Child(profile, "id"));
    info.HasRepository = HoldsRepository(profile);
    info.HasPluginRepo = HoldsPluginRepository(profile);
    if (!info.HasRepository && !info.HasPluginRepo) return;
    status.HasRepository = status.HasRepository || info.HasRepository;
    status.HasPluginRepository = status.HasPluginRepository || info.HasPluginRepo;
    if (std::find(active.begin(), active.end(), info.ProfileID) != active.end()) {
      info.IsActive = true;
      info.ActivationMethod = "activeProfiles";
    } else if (Text(Child(Child(profile, "activation"), "activeByDefault")) == "true") {
      info.IsActive = true;
      info.ActivationMethod = "activeByDefault";
    } else {
      info.ActivationMethod = "none";
    }
    repo_active = repo_active || (info.IsActive && info.HasRepository);
    plugin_active = plugin_active || (info.IsActive && info.HasPluginRepo);
    status.Profiles.push_back(std::move(info));
  });
  status.HasAllReposActive = repo_active && plugin_active;
  return status;
}

std::string resolverShownAddress(std::string_view address) {
  size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::string(sdd::kNoAddress);
  std::string_view rest = address.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  return sdd::ShownOrNoAddress(std::string(address.substr(0, sep)) + "://" + std::string(rest));
}

Result<std::string> mavenSettingsFilePath() {
  auto home = maven_impl::HomeFolder();
  if (!home.ok()) return Errorf("unable to determine user home directory: %w", home.error());
  return Sprintf("%s/.m2/settings.xml", *home);
}

std::pair<bool, std::optional<Error>> testResolverURL(const std::string& address) {
  curlx::Request req;
  req.url = address;
  req.timeout = maven_impl::kResolverTimeout;
  http_impl::Trust(req);
  // Only the first answer counts: no redirect is followed.
  auto resp = curlx::Do(Context::Background(), req);
  if (!resp.ok()) {
    // The error is built afresh around the scheme and host, so that the credential in the
    // address reaches no message; the identities that tell a certificate problem stay.
    const Error& cause = resp.error();
    std::string text = Sprintf("Get %q: %s", resolverShownAddress(address), curlx::Cause(cause));
    Error err(text);
    if (Is(cause, curlx::kErrUnknownAuthority)) {
      Error tls = Error(text).WithId(curlx::kErrTLS);
      err = Error::Make(text, &tls, &curlx::kErrUnknownAuthority);
      err = client::tlstrust::Explain(err);
    } else if (Is(cause, curlx::kErrTLS)) {
      err = err.WithId(curlx::kErrTLS);
    }
    return {false, err};
  }
  if (resp->status >= 200 && resp->status <= 399) return {true, std::nullopt};
  return {false, Errorf("received status code %d", resp->status)
                     .WithDetail(std::make_shared<ResolverStatusError>(resp->status))};
}

Result<VexaRepoStatus> testMavenSetup() {
  auto path = mavenSettingsFilePath();
  if (!path.ok()) return Errorf("failed to determine Maven settings path: %w", path.error());
  pugi::xml_document doc;
  if (auto read = readXMLDocumentFromPath(*path, doc); !read.ok()) {
    return Errorf("failed to read Maven settings: %w", read.error());
  }
  VexaRepoStatus status = findExistingVexaRepo(doc);
  if (status.HasAllReposActive) {
    if (auto url = getRepositoryURLFromSettings(doc); url.ok()) {
      status.ResolverURL = *url;
      auto [reachable, err] = testResolverURL(*url);
      status.ResolverURLReachable = reachable;
      status.ResolverURLError = err;
    }
  }
  return status;
}

Result<void> addResolverToMavenSettings(std::string_view scope, const std::string& address, std::ostream& out) {
  auto path = mavenSettingsFilePath();
  if (!path.ok()) return Errorf("failed to get Maven settings path: %w", path.error());
  struct stat st {};
  bool exists = ::stat(path->c_str(), &st) == 0;
  if (!exists && errno != ENOENT) {
    return Errorf("failed to read existing settings.xml file: %w", SysError(errno, "stat", *path));
  }
  pugi::xml_document doc;
  if (!exists || S_ISDIR(st.st_mode)) {
    size_t slash = path->rfind('/');
    if (auto made = fsutil::MkdirAll(path->substr(0, slash), 0755); !made.ok()) {
      return Errorf("failed to create Maven settings directory: %w", made.error());
    }
    createNewSettingsDocument(doc);
    VEXA_CHECK(maven_impl::AddResolverAndWrite(doc, scope, address, *path, "failed to write new settings.xml file"));
    out << Sprintf("Created new Maven settings.xml file with Vexa resolver at %s\n", *path);
    return Ok();
  }
  VEXA_TRY(std::string backup, maven_impl::BackUp(*path, out));
  VEXA_CHECK(readXMLDocumentFromPath(backup, doc));
  VEXA_CHECK(maven_impl::AddResolverAndWrite(doc, scope, address, *path, "failed to write updated settings.xml file"));
  out << Sprintf("Updated Maven settings.xml file with Vexa resolver at %s\n", *path);
  return Ok();
}

Result<void> updateMavenSettingsWithPluginRepo(std::ostream& out) {
  auto path = mavenSettingsFilePath();
  if (!path.ok()) return Errorf("failed to get Maven settings path: %w", path.error());
  pugi::xml_document doc;
  if (auto read = readXMLDocumentFromPath(*path, doc); !read.ok()) {
    return Errorf("failed to read Maven settings: %w", read.error());
  }
  auto address = getRepositoryURLFromSettings(doc);
  if (!address.ok()) return Errorf("failed to get repository URL: %w", address.error());
  VEXA_CHECK(maven_impl::BackUp(*path, out));
  if (auto added = addPluginRepositoryToExistingProfile(doc, "", *address); !added.ok()) {
    return Errorf("failed to add plugin repository: %w", added.error());
  }
  if (auto wrote = maven_impl::WriteSettings(doc, *path); !wrote.ok()) {
    return Errorf("failed to write updated settings.xml file: %w", wrote.error());
  }
  out << Sprintf("Updated Maven settings.xml file with Vexa plugin repository at %s\n", *path);
  return Ok();
}

void VexaRepoStatus::Print(std::ostream& out) const {
  if (Profiles.empty()) {
    out << "No Vexa repositories found in Maven settings.\n";
    return;
  }
  out << "\n";
  for (const ProfileRepoInfo& p : Profiles) {
    std::string holds;
    if (p.HasRepository) holds = "repository";
    if (p.HasPluginRepo) holds += holds.empty() ? "plugin-repository" : ", plugin-repository";
    std::string state = p.IsActive ? Sprintf("active via %s", p.ActivationMethod) : "inactive";
    out << Sprintf("Profile '%s': %s [%s]\n", p.ProfileID, holds, state);
  }
  out << "\n";
  if (HasAllReposActive) {
    out << "Both Vexa repositories are active and ready to use.\n";
  } else if (HasRepository && HasPluginRepository) {
    out << "Both Vexa repositories exist but not all profiles are active.\n";
    out << "Activate profiles in <activeProfiles> or set <activeByDefault>true</activeByDefault>\n";
  } else if (HasRepository) {
    out << "Missing Vexa plugin repository (needed for Marovin and other plugins).\n";
  } else if (HasPluginRepository) {
    out << "Missing regular Vexa repository.\n";
  } else {
    out << "No Vexa repositories configured.\n";
  }
  if (ResolverURLReachable) {
    out << "\n";
    if (*ResolverURLReachable) {
      out << "Resolver URL is reachable.\n";
    } else {
      out << Sprintf("Cannot reach resolver URL: %s\n", resolverShownAddress(ResolverURL));
      if (ResolverURLError && Is(*ResolverURLError, curlx::kErrUnknownAuthority)) {
        out << client::tlstrust::Explain(*ResolverURLError).message() << "\n";
      } else {
        out << "Check your network connection or verify the token is still valid.\n";
      }
    }
  }
  out << "\n";
}

}  // namespace vexa::codetool
