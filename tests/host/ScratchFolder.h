// A new folder under /tmp for one test, removed with everything in it when the
// test's fixture goes.
#ifndef KEL_TESTS_HOST_SCRATCHFOLDER_H
#define KEL_TESTS_HOST_SCRATCHFOLDER_H

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

class ScratchFolder {
 public:
  // prefix names the folder's owner: /tmp/PREFIX_XXXXXX.  Throws when no folder
  // can be made, which fails the test that owns it.
  explicit ScratchFolder(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "_XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

#endif  // KEL_TESTS_HOST_SCRATCHFOLDER_H
