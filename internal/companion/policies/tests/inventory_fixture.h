// The evidence folder a service's build writes, made by the tests: docs/bom/index.json and the
// inventory document it lists, with the digests computed here.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "internal/base/hash.h"
#include "internal/companion/policies/tests/console_fixture.h"

namespace vexa::companion::policies::testing {

// One property of a CycloneDX object.
using Prop = std::pair<std::string, std::string>;

inline std::string propsJSON(const std::vector<Prop>& props) {
  std::string out = "[";
  for (size_t i = 0; i < props.size(); ++i) {
    out += (i > 0 ? "," : "") + std::string("{\"name\":") + govdoc::jsonQuote(props[i].first) +
           ",\"value\":" + govdoc::jsonQuote(props[i].second) + "}";
  }
  return out + "]";
}

// A component or service: its bom-ref, name and properties.
struct Component {
  std::string ref, name;
  std::vector<Prop> props;
};

inline std::string inventoryJSON(const std::vector<Prop>& metadata, const std::vector<Component>& components,
                                 const std::vector<Component>& services = {}) {
  auto list = [](const std::vector<Component>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      out += (i > 0 ? "," : "") + std::string("{\"bom-ref\":") + govdoc::jsonQuote(items[i].ref) +
             ",\"name\":" + govdoc::jsonQuote(items[i].name) + ",\"properties\":" + propsJSON(items[i].props) + "}";
    }
    return out + "]";
  };
  return "{\"bomFormat\":\"CycloneDX\",\"metadata\":{\"properties\":" + propsJSON(metadata) +
         "},\"components\":" + list(components) + ",\"services\":" + list(services) + "}\n";
}

inline std::string fileDigest(const std::string& text) { return "sha256:" + Sha256Hex(text); }

// An index entry: kind, file and the digest recorded for it.
struct Listed {
  std::string kind, file, digest;
};

inline std::string indexJSON(const std::vector<Listed>& boms, const std::string& version = "1.4.0") {
  std::string out = "{\"service\":\"shop\",\"producer\":{\"name\":\"vexa-sdk\",\"version\":" +
                    govdoc::jsonQuote(version) + "},\"boms\":[";
  for (size_t i = 0; i < boms.size(); ++i) {
    out += (i > 0 ? "," : "") + std::string("{\"kind\":") + govdoc::jsonQuote(boms[i].kind) +
           ",\"file\":" + govdoc::jsonQuote(boms[i].file) + ",\"status\":\"complete\",\"digest\":" +
           govdoc::jsonQuote(boms[i].digest) + "}";
  }
  return out + "]}\n";
}

inline void putFile(const std::string& path, const std::string& text) {
  std::system(("mkdir -p '" + path.substr(0, path.rfind('/')) + "'").c_str());
  std::ofstream(path, std::ios::binary) << text;
}

// Writes docs/bom under `root` with the inventory listed under its right digest; returns that
// digest (the inventory digest).
inline std::string writeBOM(const std::string& root, const std::string& inventory) {
  putFile(root + "/docs/bom/inventory-bom.cdx.json", inventory);
  const std::string digest = fileDigest(inventory);
  putFile(root + "/docs/bom/index.json", indexJSON({{"inventory-bom", "inventory-bom.cdx.json", digest}}));
  return digest;
}

// An evidence property of a fact.
inline Prop ev(const std::string& fact, const std::string& text) { return {"vexa:" + fact + ".evidence", text}; }

}  // namespace vexa::companion::policies::testing
