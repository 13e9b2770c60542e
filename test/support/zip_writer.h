// Zip archives built in memory for tests of archive readers. Header-only: only tests that link
// libzip include it.
#pragma once

#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace vexa::testsupport {

// An archive with the given entries in this order; names ending in "/" are folder entries.
// Empty when libzip fails.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  static int made = 0;
  std::string path = std::filesystem::temp_directory_path().string() + "/zip-" + std::to_string(::getpid()) + "-" +
                     std::to_string(++made) + ".zip";
  std::filesystem::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) return {};
  for (const auto& [name, content] : entries) {
    if (name.ends_with("/")) {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_RAW);
      continue;
    }
    char* copy = static_cast<char*>(std::malloc(content.size() + 1));
    std::memcpy(copy, content.data(), content.size());
    zip_source_t* src = zip_source_buffer(z, copy, content.size(), 1);
    zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
  }
  if (zip_close(z) != 0) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::filesystem::remove(path);
  return ss.str();
}

}  // namespace vexa::testsupport
