// Reading the flow design files of a project and answering them as designs and unreadable files.
#include "internal/companion/specify/design/flows.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "internal/base/error.h"
#include "internal/base/format.h"
#include "internal/base/json_writer.h"
#include "internal/companion/specify/design/javatext.h"
#include "internal/companion/specify/design/patterns.h"
#include "internal/fsutil/fsutil.h"
#include "internal/yaml/decode.h"
#include "internal/yaml/parse.h"

namespace vexa::companion::specify::design {
namespace {

constexpr std::string_view kFlowSuffix = ".yaml";

bool blank(std::string_view s) { return trimSpace(s).empty(); }

// The first failure of a value reader ends the decoding with its own message, unlike the type
// mismatches the record reader collects.
struct Decoding {
  std::optional<Error> fatal;
  void Fail(std::string text) {
    if (!fatal) fatal = Error(std::move(text));
  }
};

// A name or a list of names: trimmed, blanks dropped, never absent.
Result<void> readNames(Decoding& d, const yaml::Node& raw, std::vector<std::string>* out) {
  out->clear();
  const yaml::Node node = raw.Resolve();
  if (!node || node.IsNull()) return {};
  std::vector<std::string> values;
  if (node.IsSequence()) {
    for (size_t i = 0; i < node.size(); i++) {
      VEXA_TRY(std::string s, yaml::ReadString(node[i]));
      values.push_back(std::move(s));
    }
  } else if (node.IsScalar()) {
    values.push_back(node.value());
  } else {
    d.Fail(Sprintf("line %d: a name or a list of names", node.line()));
    return {};
  }
  for (const std::string& v : values) {
    if (!blank(v)) out->emplace_back(trimSpace(v));
  }
  return {};
}

Result<void> readEdge(Decoding& d, const yaml::Node& node, FlowEdge* out) {
  const std::string notPair = Sprintf("line %d: an edge is not a pair of node ids", node.line());
  if (node.IsSequence()) {
    if (node.size() != 2) {
      d.Fail(notPair);
      return {};
    }
    auto from = yaml::ReadString(node[0]);
    auto to = yaml::ReadString(node[1]);
    if (!from.ok() || !to.ok()) {
      d.Fail(notPair);
      return {};
    }
    out->from = *from;
    out->to = *to;
  } else if (node.IsMapping()) {
    yaml::RecordReader r(node, "design.flowEdge", false);
    r.String("from", &out->from);
    r.String("to", &out->to);
    VEXA_CHECK(r.Finish());
  } else {
    d.Fail(notPair);
    return {};
  }
  if (blank(out->from) || blank(out->to)) d.Fail(notPair);
  return {};
}

void readOptionalBool(yaml::RecordReader& r, std::string_view key, std::optional<bool>* out) {
  const yaml::Node v = r.Field(key);
  if (!v || v.Resolve().IsNull()) return;
  auto b = yaml::ReadBool(v);
  if (b.ok()) {
    *out = *b;
  } else {
    r.AddErrors(b.error());
  }
}

Result<void> readNode(Decoding& d, const yaml::Node& node, FlowNode* out) {
  yaml::RecordReader r(node, "design.flowNode", false);
  r.String("id", &out->id);
  r.String("label", &out->label);
  if (const yaml::Node e = r.Field("expect"); e && !e.Resolve().IsNull()) {
    auto s = yaml::ReadString(e);
    if (s.ok()) {
      out->expect = *s;
    } else {
      r.AddErrors(s.error());
    }
  }
  r.Bool("closes", &out->closes);
  if (const yaml::Node m = r.Field("match"); m) {
    yaml::RecordReader mr(m.Resolve(), "design.flowMatch", false);
    readOptionalBool(mr, "first_turn", &out->match.firstTurn);
    readOptionalBool(mr, "last_turn", &out->match.lastTurn);
    const std::pair<const char*, std::vector<std::string>*> lists[] = {
        {"tool", &out->match.tools},
        {"workflow_step", &out->match.workflowSteps},
        {"classification", &out->match.classifications}};
    for (const auto& [key, list] : lists) {
      if (const yaml::Node v = mr.Field(key); v) {
        auto read = readNames(d, v, list);
        if (!read.ok()) mr.AddErrors(read.error());
      }
    }
    auto done = mr.Finish();
    if (!done.ok()) r.AddErrors(done.error());
  }
  return r.Finish();
}

void writeNames(json::Writer& w, const std::vector<std::string>& names) {
  w.BeginArray();
  for (const std::string& n : names) w.String(n);
  w.EndArray();
}

void writeOptionalBool(json::Writer& w, const std::optional<bool>& b) {
  if (b) {
    w.Bool(*b);
  } else {
    w.Null();
  }
}

// One file of the folder open as `dirfd`: its design, or the reason it cannot be read.
Result<FlowDesign> readFlowDesign(int dirfd, const std::string& name, unsigned char type, const std::string& stem,
                                  const std::string& shown) {
  const Error notFile("not a file");
  const Error tooLarge(Sprintf("larger than %d bytes", kMaxFlowFile));
  struct stat st {};
  const bool statted = ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (type != DT_UNKNOWN ? type != DT_REG : (statted && !S_ISREG(st.st_mode))) return notFile;
  if (!statted || st.st_size > kMaxFlowFile) return tooLarge;
  // Opened without following a link and without waiting on a pipe, in case the entry was
  // swapped since it was listed.
  auto content = fsutil::ReadRegularAt(dirfd, name, static_cast<size_t>(kMaxFlowFile), shown);
  if (!content.ok()) {
    if (Is(content.error(), fsutil::kErrNotRegular) || ErrnoOf(content.error()) == ELOOP) return notFile;
    return content.error();
  }
  if (content->size() > static_cast<size_t>(kMaxFlowFile)) return tooLarge;
  return parseFlowDesign(*content, stem, shown);
}

}  // namespace

Result<FlowDesign> parseFlowDesign(std::string_view text, const std::string& stem, const std::string& shown) {
  auto notDesign = [](const Error& e) { return Error("not a flow design: " + e.message()); };
  // The size bound and the alias check keep a small file of nested aliases from expanding.
  auto root = yaml::Parse(text, yaml::kUntrustedInput);
  if (!root.ok()) return notDesign(root.error());
  Decoding d;
  std::string component;
  std::vector<FlowNode> nodes;
  std::vector<FlowEdge> edges;
  yaml::RecordReader r(root->Resolve(), "design.flowFile", false);
  r.String("component", &component);
  r.List("nodes", "[]design.flowNode", &nodes, [&](const yaml::Node& n, FlowNode* out) { return readNode(d, n, out); });
  r.List("edges", "[]design.flowEdge", &edges, [&](const yaml::Node& n, FlowEdge* out) { return readEdge(d, n, out); });
  auto decoded = r.Finish();
  if (d.fatal) return notDesign(*d.fatal);
  if (!decoded.ok()) return notDesign(decoded.error());

  FlowDesign out;
  out.component = blank(component) ? stem : component;
  out.file = shown;
  for (FlowNode& n : nodes) {
    if (blank(n.id)) return Error("a node has no id");
    if (n.label.empty()) n.label = n.id;
  }
  out.nodes = std::move(nodes);
  out.edges = std::move(edges);
  return out;
}

Result<FlowDesigns> flowDesigns(const std::string& dir) {
  FlowDesigns out;
  const std::string folder = dir + "/.vexa/flows";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return out;
    return SysError(errno, "open", folder);
  }
  const fsutil::DirFd held(fd);
  const int listFd = ::dup(fd);
  if (listFd < 0) return SysError(errno, "open", folder);
  DIR* list = ::fdopendir(listFd);
  if (list == nullptr) {
    const int e = errno;
    ::close(listFd);
    return SysError(e, "open", folder);
  }
  std::vector<std::pair<std::string, unsigned char>> entries;
  errno = 0;
  while (const dirent* e = ::readdir(list)) {
    const std::string name = e->d_name;
    if (name.size() > kFlowSuffix.size() && name.ends_with(kFlowSuffix) &&
        RE2::FullMatch(name.substr(0, name.size() - kFlowSuffix.size()), patterns().reFlowComponent)) {
      entries.emplace_back(name, e->d_type);
    }
    errno = 0;
  }
  const int listErr = errno;
  ::closedir(list);
  if (listErr != 0) return SysError(listErr, "readdir", folder);
  std::sort(entries.begin(), entries.end());
  for (const auto& [name, type] : entries) {
    const std::string shown = ".vexa/flows/" + name;
    auto design = readFlowDesign(fd, name, type, name.substr(0, name.size() - kFlowSuffix.size()), shown);
    if (design.ok()) {
      out.designs.push_back(std::move(design).value());
    } else {
      out.unreadable.push_back({shown, design.error().message()});
    }
  }
  return out;
}

void WriteJSON(json::Writer& w, const FlowDesigns& v) {
  w.BeginObject();
  w.Key("designs").BeginArray();
  for (const FlowDesign& d : v.designs) {
    w.BeginObject();
    w.Key("component").String(d.component);
    w.Key("file").String(d.file);
    w.Key("nodes").BeginArray();
    for (const FlowNode& n : d.nodes) {
      w.BeginObject();
      w.Key("id").String(n.id);
      w.Key("label").String(n.label);
      w.Key("match").BeginObject();
      w.Key("firstTurn");
      writeOptionalBool(w, n.match.firstTurn);
      w.Key("lastTurn");
      writeOptionalBool(w, n.match.lastTurn);
      w.Key("tools");
      writeNames(w, n.match.tools);
      w.Key("workflowSteps");
      writeNames(w, n.match.workflowSteps);
      w.Key("classifications");
      writeNames(w, n.match.classifications);
      w.EndObject();
      w.Key("expect");
      if (n.expect) {
        w.String(*n.expect);
      } else {
        w.Null();
      }
      w.Key("closes").Bool(n.closes);
      w.EndObject();
    }
    w.EndArray();
    w.Key("edges").BeginArray();
    for (const FlowEdge& e : d.edges) {
      w.BeginObject();
      w.Key("from").String(e.from);
      w.Key("to").String(e.to);
      w.EndObject();
    }
    w.EndArray();
    w.EndObject();
  }
  w.EndArray();
  w.Key("unreadable").BeginArray();
  for (const UnreadableFlow& u : v.unreadable) {
    w.BeginObject();
    w.Key("file").String(u.file);
    w.Key("error").String(u.error);
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
}

}  // namespace vexa::companion::specify::design
