// Test fixtures for code that writes files: a throw-away directory and small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quorvex::files::testing {

namespace fs = std::filesystem;

// A fresh directory under the system's temporary directory, removed again at the end.
class tempHome {
 public:
  tempHome() {
    std::string pattern = (fs::temp_directory_path() / "quorvex-files-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~tempHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  tempHome(const tempHome&) = delete;
  tempHome& operator=(const tempHome&) = delete;

  const std::string& path() const { return path_; }
  std::string at(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

inline void writeText(const std::string& path, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

inline mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Names in dir that begin with ".quorvex-": temporaries left behind.
inline std::vector<std::string> strays(const std::string& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.starts_with(".quorvex-")) found.push_back(name);
  }
  return found;
}

}  // namespace quorvex::files::testing
