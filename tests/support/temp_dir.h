#pragma once
// A fresh folder for one test, removed at the end.
#include <string>

namespace kestrava::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets LOCALAPPDATA for the lifetime of the object, so that the layout lands in a test folder.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

std::string readAll(const std::string& path);
void writeAll(const std::string& path, const std::string& content);

}  // namespace kestrava::testing
