#include "output.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <vector>

#include "quarn_cli/errors.hpp"

namespace quarn_cli {
namespace {

[[noreturn]] void fail(std::string_view destination, std::string_view action, int error) {
  throw OutputError(fmt::format("cannot {} {}: {}", action, destination, std::strerror(error)));
}

void write_stdout(const std::function<void(std::ostream&)>& write) {
  std::cout.exceptions(std::ios::goodbit);
  try {
    write(std::cout);
  } catch (const std::ios_base::failure&) {
    fail("standard output", "write to", errno != 0 ? errno : EIO);
  }
  std::cout.flush();
  // The stream only learns of a full disk or a closed pipe when it flushes.
  if (!std::cout) fail("standard output", "write to", errno != 0 ? errno : EIO);
}

// Removes the temporary file unless the rename has taken it over.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

void sync_path(const std::string& path, const std::string& destination, int flags) {
  const int descriptor = ::open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0) fail(destination, "sync", errno);
  const int result = ::fsync(descriptor);
  const int error = errno;
  ::close(descriptor);
  if (result != 0) fail(destination, "sync", error);
}

void write_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path target(path);
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // A hidden name beside the target, so the rename stays within one file system.
  std::string hidden(1, '.');
  hidden.append(target.filename().string()).append(".tmp-XXXXXX");
  const std::string pattern = (directory / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int descriptor = ::mkstemp(name.data());
  if (descriptor < 0) fail(path, "create", errno);
  TemporaryFile temporary(name.data());
  // mkstemp creates the file private to its owner; give it the usual
  // permissions that the umask allows, as a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  const int mode_result = ::fchmod(descriptor, 0666 & ~mask);
  const int mode_error = errno;
  ::close(descriptor);
  if (mode_result != 0) fail(path, "create", mode_error);

  {
    std::ofstream file(temporary.path(), std::ios::binary | std::ios::trunc);
    if (!file) fail(path, "create", errno);
    try {
      write(file);
    } catch (const std::ios_base::failure&) {
      fail(path, "write", errno != 0 ? errno : EIO);
    }
    file.flush();
    if (!file) fail(path, "write", errno != 0 ? errno : EIO);
    file.close();
    if (!file) fail(path, "write", errno != 0 ? errno : EIO);
  }
  sync_path(temporary.path(), path, O_RDONLY);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(path, "replace", errno);
  temporary.release();
  // The rename itself lasts only once the directory entry is on disk; a
  // failure here is not reported, since the file is already complete.
  const int directory_descriptor = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_descriptor >= 0) {
    ::fsync(directory_descriptor);
    ::close(directory_descriptor);
  }
}

}  // namespace

void write_output(const std::string& path, const std::function<void(std::ostream&)>& write) {
  if (path.empty() || path == "-") {
    write_stdout(write);
  } else {
    write_file(path, write);
  }
}

}  // namespace quarn_cli
