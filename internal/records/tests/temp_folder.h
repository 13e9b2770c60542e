// A throwaway folder that record tests write their fixture files into.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vexa::records {

class TempFolder {
 public:
  TempFolder() {
    char tmpl[] = "/tmp/records-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~TempFolder() { std::filesystem::remove_all(dir_); }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Writes `content` byte for byte to `rel` below the folder, creating its folders.
  std::string Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(dir_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

}  // namespace vexa::records
