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


// A project the console registered as "project", and its contract signed from the code.
class SignedFromCode : public Console {
 protected:
  void SetUp() override {
    Console::SetUp();
    Put(corpus_ + "/survey/survey-definition.yaml", "fact_types:\n  pii: bool\n  logging: bool\n  audience: string\n");
    ASSERT_EQ(Call("POST", "/projects", "{\"path\":" + govdoc::jsonQuote(root_) + "}").status, 201);
    g_.id = "project";
  }
  int64_t Revision(const char* doc) { return revisionOf(DocOf(doc)); }
  std::string Base(const char* doc) { return std::to_string(Revision(doc)); }
  // The code answers pii and logging, a person the audience; every row approved and signed.
  void SignFromCode() {
    ASSERT_EQ(Call("POST", "/policies/project/start").status, 201);
    ASSERT_EQ(Call("PUT", "/policies/project/survey", R"({"answers":{"audience":"adults"},"baseRevision":0})").status,
              200);
    firstDigest_ = writeBOM(root_, Inventory({}));
    auto imported = Call("POST", "/policies/project/survey/import-bom", "{\"baseRevision\":" + Base("survey.yaml") + "}");
    ASSERT_EQ(imported.status, 200) << imported.body;
    for (const auto& row : Rows()) {
      auto a = Call("POST", "/policies/project/controls/" + row.Get("row_id").asString() + "/sign-off",
                    R"({"decision":"approve","baseRevision":)" + Base("controls.yaml") + "}");
      ASSERT_EQ(a.status, 200) << a.body;
    }
    Sign();
  }
  void Sign() {
    clock_ += std::chrono::minutes(1);
    auto s = Call("POST", "/policies/project/sign", "{\"revision\":" + Base("controls.yaml") + "}");
    ASSERT_EQ(s.status, 200) << s.body;
  }
  static std::string Inventory(const std::vector<Component>& components) {
    return inventoryJSON({ev("pii", "value=true status=observed at=Shop.java:3"),
                          ev("logging", "value=true status=observed at=Log.java:1")},
                         components);
  }
  std::string firstDigest_;
};

}  // namespace vexa::companion::policies::testing
