// Evidence folders: an index.json and the bill-of-materials files it lists, each pinned by a
// SHA-256 digest of its content with CR LF line ends turned into LF (so a file checked out on
// any system has one digest); and the evidence that such documents attach to facts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/result.h"

namespace vexa::bom {

struct Producer {
  std::string name, version;
};
struct IndexEntry {
  std::string kind, file, status, digest;
};
struct Index {
  std::string service;
  Producer producer;
  std::vector<IndexEntry> boms;
};

struct Result {
  struct Index Index;
  // "index.json" and every listed file, line ends normalised.
  std::map<std::string, std::string> Files;
};

struct Property {
  std::string name, value;
};
struct Entry {
  std::string bom_ref;  // "bom-ref"
  std::string name;
  std::vector<Property> properties;
};
struct Document {
  std::vector<Property> metadata_properties;
  std::vector<Entry> components;
  std::vector<Entry> services;
};

// The most bytes one file of an evidence folder may hold; the build writes small files.
inline constexpr size_t kMaxFileBytes = size_t{64} << 20;

// Reads and verifies the evidence folder; the first problem ends the reading. The folder may
// come from a cloned repository, so index.json and every listed file are opened without
// following a link and without waiting on a pipe: anything but a regular file of at most
// kMaxFileBytes cannot be read. A missing index.json (or folder) gives the system's error, so
// that IsNotExist tells it apart.
vexa::Result<Result> Read(const std::string& folder);
// The parts of a bill-of-materials document that carry facts.
vexa::Result<Document> ParseDocument(std::string_view json);

struct Evidence {
  std::string value, status;
  double confidence = 0;
  std::string file;
  int64_t line = 0;
};
// "[value=]V[ status=S[ confidence=C]][ at=FILE:LINE]"; malformed parts become empty or zero.
Evidence ParseEvidence(std::string_view text);
// fact -> (evidence value -> status), from the "vexa:<fact>.evidence" properties; "observed"
// is never replaced by a later status.
std::map<std::string, std::map<std::string, std::string>> FactStatuses(
    const std::vector<Property>& properties);

// "sha256:" and the lower-case hexadecimal digest of `content` with CR LF turned into LF.
std::string Digest(std::string_view content);
std::string NormaliseLineEnds(std::string_view content);

}  // namespace vexa::bom
