// The parts of a Maven pom.xml that other areas need. The bytes are read as they are, whatever
// character set the document declares.
#include <fstream>
#include <sstream>

#include <pugixml.hpp>

#include "internal/vexaproject/vexaproject.h"

namespace vexa::vexaproject {

namespace pom_impl {

// The element's local name, without a namespace prefix.
std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The element's own character data, nested elements left out.
std::string Text(const pugi::xml_node& n) {
  std::string out;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

pugi::xml_node Child(const pugi::xml_node& n, std::string_view name) {
  pugi::xml_node found;
  for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c) == name) found = c;
  }
  return found;
}

std::string ChildText(const pugi::xml_node& n, std::string_view name) {
  pugi::xml_node c = Child(n, name);
  return c ? Text(c) : std::string();
}

std::string Trim(std::string_view s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace pom_impl

std::pair<Pom, bool> DecodePom(std::string_view document) {
  pugi::xml_document doc;
  pugi::xml_parse_result ok =
      doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  pugi::xml_node root = doc.document_element();
  if (!ok || !root) return {Pom{}, false};
  Pom pom;
  using pom_impl::ChildText;
  pom.GroupID = ChildText(root, "groupId");
  pom.ArtifactID = ChildText(root, "artifactId");
  pom.Version = ChildText(root, "version");
  for (pugi::xml_node mods = root.first_child(); mods; mods = mods.next_sibling()) {
    if (pom_impl::LocalName(mods) != "modules") continue;
    for (pugi::xml_node m = mods.first_child(); m; m = m.next_sibling()) {
      if (m.type() == pugi::node_element && pom_impl::LocalName(m) == "module") {
        pom.Modules.push_back(pom_impl::Text(m));
      }
    }
  }
  if (pugi::xml_node parent = pom_impl::Child(root, "parent")) {
    pom.Parent.GroupID = ChildText(parent, "groupId");
    pom.Parent.Version = ChildText(parent, "version");
  }
  if (pugi::xml_node props = pom_impl::Child(root, "properties")) {
    for (pugi::xml_node p = props.first_child(); p; p = p.next_sibling()) {
      if (p.type() != pugi::node_element) continue;
      if (pom_impl::LocalName(p) == "docker.image") {
        pom.Properties.DockerImage = pom_impl::Text(p);
      } else {
        pom.Properties.Other.push_back({std::string(pom_impl::LocalName(p)), pom_impl::Text(p)});
      }
    }
  }
  for (pugi::xml_node deps = root.first_child(); deps; deps = deps.next_sibling()) {
    if (pom_impl::LocalName(deps) != "dependencies") continue;
    for (pugi::xml_node d = deps.first_child(); d; d = d.next_sibling()) {
      if (d.type() != pugi::node_element || pom_impl::LocalName(d) != "dependency") continue;
      pom.Dependencies.push_back({ChildText(d, "groupId"), ChildText(d, "artifactId"),
                                  ChildText(d, "version"), ChildText(d, "scope")});
    }
  }
  pom.GroupID = pom_impl::Trim(pom.GroupID);
  if (pom.GroupID.empty()) pom.GroupID = pom_impl::Trim(pom.Parent.GroupID);
  pom.ArtifactID = pom_impl::Trim(pom.ArtifactID);
  pom.Version = pom_impl::Trim(pom.Version);
  if (pom.Version.empty()) pom.Version = pom_impl::Trim(pom.Parent.Version);
  pom.Properties.DockerImage = pom_impl::Trim(pom.Properties.DockerImage);
  return {std::move(pom), true};
}

std::pair<Pom, bool> ReadPom(const std::string& folder) {
  std::ifstream in(folder + "/pom.xml", std::ios::binary);
  if (!in) return {Pom{}, false};
  std::stringstream ss;
  ss << in.rdbuf();
  return DecodePom(ss.str());
}

}  // namespace vexa::vexaproject
