// The pom rewrite and the package move of a copied sample service.
#include "internal/sdd/customize.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "internal/base/format.h"
#include "internal/base/text.h"
#include "internal/fsutil/fsutil.h"

namespace vexa::sdd {

namespace customize_impl {

constexpr std::string_view kSourceRoots[] = {"src/main/java", "src/test/java"};
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_comments;

Result<void> Load(const std::string& path, pugi::xml_document& doc) {
  VEXA_TRY(std::string text, fsutil::ReadFile(path));
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), kParseFlags);
  if (!parsed) return Errorf("XML syntax error at offset %d: %s", parsed.offset, parsed.description());
  return Ok();
}

// The character data ahead of the element's first child element, comments passed over.
std::string Text(const pugi::xml_node& el) {
  std::string out;
  for (pugi::xml_node n = el.first_child(); n && n.type() != pugi::node_element; n = n.next_sibling()) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) out += n.value();
  }
  return out;
}

void SetText(pugi::xml_node el, const std::string& text) {
  for (pugi::xml_node n = el.first_child(); n && n.type() != pugi::node_element;) {
    pugi::xml_node next = n.next_sibling();
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) el.remove_child(n);
    n = next;
  }
  el.prepend_child(pugi::node_pcdata).set_value(text.c_str());
}

bool JavaIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool DottedJavaIdentifiers(std::string_view s) {
  for (const std::string& part : text::Split(s, ".")) {
    if (!JavaIdentifier(part)) return false;
  }
  return true;
}

Result<void> RewritePom(const std::string& folder, const std::string& artifact_id, const std::string& group_id) {
  std::string path = folder + "/pom.xml";
  pugi::xml_document doc;
  if (auto loaded = Load(path, doc); !loaded.ok()) return Errorf("failed to read pom.xml: %w", loaded.error());
  pugi::xml_node project = doc.child("project");
  if (!project) return Error("invalid pom.xml: missing <project> element");
  if (pugi::xml_node n = project.child("artifactId")) SetText(n, artifact_id);
  if (pugi::xml_node n = project.child("name")) SetText(n, artifact_id);
  if (pugi::xml_node n = project.child("groupId")) SetText(n, group_id);
  std::ostringstream out;
  doc.save(out, "    ", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  struct stat st {};
  mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  return fsutil::WriteAtomic(path, out.str(), mode);
}

std::string AsPath(std::string package) {
  for (char& c : package) {
    if (c == '.') c = '/';
  }
  return package;
}

// Rewrites the package text in every regular Java file below `dir`; links are not followed
// and not written through.
Result<void> RewriteSources(const std::string& dir, const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::recursive_directory_iterator it(dir, ec), end;
  if (ec) return SysError(ec.value(), "open", dir);
  for (; it != end; it.increment(ec)) {
    if (ec) return SysError(ec.value(), "readdir", dir);
    const std::filesystem::path& p = it->path();
    if (!it->is_regular_file(ec) || it->is_symlink(ec) || !p.string().ends_with(".java")) continue;
    VEXA_TRY(std::string text, fsutil::ReadFile(p.string()));
    std::string changed = text;
    for (size_t at = changed.find(from); at != std::string::npos; at = changed.find(from, at + to.size())) {
      changed.replace(at, from.size(), to);
    }
    if (changed == text) continue;
    struct stat st {};
    mode_t mode = ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    VEXA_CHECK(fsutil::WriteAtomic(p.string(), changed, mode));
  }
  if (ec) return SysError(ec.value(), "readdir", dir);
  return Ok();
}

Result<void> MovePackages(const std::string& folder, const std::string& from, const std::string& to) {
  for (std::string_view root_name : kSourceRoots) {
    std::string root = folder + "/" + std::string(root_name);
    std::string old_dir = root + "/" + AsPath(from);
    std::string new_dir = root + "/" + AsPath(to);
    struct stat st {};
    if (::lstat(old_dir.c_str(), &st) != 0) continue;
    if (!S_ISDIR(st.st_mode)) return Errorf("%s is a link or not a folder, which is not followed", old_dir);
    std::string parent = std::filesystem::path(new_dir).parent_path().string();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return Errorf("failed to create directory %s: %w", parent, SysError(ec.value(), "mkdir", parent));
    if (::rename(old_dir.c_str(), new_dir.c_str()) != 0) {
      return Errorf("failed to rename %s to %s: %w", old_dir, new_dir, SysError(errno, "rename", old_dir));
    }
    for (std::filesystem::path dir = std::filesystem::path(old_dir).parent_path();
         dir.string() != root && dir.string() != "."; dir = dir.parent_path()) {
      std::filesystem::directory_iterator entries(dir, ec);
      if (ec || entries != std::filesystem::directory_iterator()) break;
      if (!std::filesystem::remove(dir, ec) || ec) break;
    }
    VEXA_CHECK(RewriteSources(new_dir, from, to));
  }
  return Ok();
}

}  // namespace customize_impl

std::string SanitizeArtifactID(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
    if (c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) out += c;
  }
  size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return "my-service";
  size_t last = out.find_last_not_of('-');
  return out.substr(first, last - first + 1);
}

ProjectCustomization PromptProjectCustomization(std::string_view folder_name) {
  return {SanitizeArtifactID(folder_name), std::string(kSampleGroupID)};
}

bool PomNeedsCustomization(const std::string& pom_path) {
  pugi::xml_document doc;
  if (!customize_impl::Load(pom_path, doc).ok()) return false;
  pugi::xml_node artifact = doc.child("project").child("artifactId");
  if (!artifact) return false;
  std::string text = customize_impl::Text(artifact);
  return text == "empty-service" || text == "empty";
}

Result<void> CustomizeProject(const std::string& folder, const std::string& artifact_id, const std::string& group_id) {
  // The group id becomes folder names: anything but dotted Java identifiers could leave the
  // source roots.
  if (!customize_impl::DottedJavaIdentifiers(group_id)) {
    return Errorf("invalid group id %q: it must be Java identifiers joined by dots, such as com.example", group_id);
  }
  if (auto rewritten = customize_impl::RewritePom(folder, artifact_id, group_id); !rewritten.ok()) {
    return Errorf("failed to customize pom.xml: %w", rewritten.error());
  }
  if (group_id != kSampleGroupID) {
    if (auto moved = customize_impl::MovePackages(folder, std::string(kSampleGroupID), group_id); !moved.ok()) {
      return Errorf("failed to rename Java packages: %w", moved.error());
    }
  }
  return Ok();
}

}  // namespace vexa::sdd
