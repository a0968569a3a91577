// Test helpers: a folder of a test's own under the temporary folder, and folder removal.
#pragma once
#include <string>

// Creates a fresh folder (prefix followed by a unique part) under the temporary folder and
// removes it, with everything in it, when the object goes.
struct TempDir {
  explicit TempDir(const std::string& prefix = "vek-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string path;  // empty when the folder could not be made
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// Removes a folder and everything in it. True when nothing is left there (a folder that was
// not there counts).
bool remove_tree(const std::string& path);
