#include "output.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <streambuf>
#include <vector>

#include "quarn_query_input/errors.hpp"

namespace quarn_cli {
namespace {

[[noreturn]] void fail(std::string_view destination, std::string_view action, int error) {
  throw quarn_query_input::OutputError(
      fmt::format("cannot {} {}: {}", action, destination, std::strerror(error)));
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

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int value) : value_(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (value_ >= 0) ::close(value_);
  }
  int get() const { return value_; }
  // Closes now and returns the error of close, or 0.
  int close() {
    const int result = ::close(value_);
    value_ = -1;
    return result == 0 ? 0 : errno;
  }

 private:
  int value_;
};

// A stream buffer that writes to a descriptor in blocks and keeps the error
// of a failed write, which the stream itself forgets.
class DescriptorBuffer final : public std::streambuf {
 public:
  explicit DescriptorBuffer(int descriptor) : descriptor_(descriptor) {
    setp(block_.data(), block_.data() + block_.size());
  }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return drain() ? 0 : -1; }

 private:
  bool drain() {
    const char* next = pbase();
    while (next < pptr()) {
      const ssize_t count = ::write(descriptor_, next, static_cast<std::size_t>(pptr() - next));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) {
        error_ = count < 0 ? errno : EIO;
        return false;
      }
      next += count;
    }
    setp(block_.data(), block_.data() + block_.size());
    return error_ == 0;
  }

  int descriptor_;
  int error_ = 0;
  std::array<char, 1 << 16> block_{};
};

// Runs `write` into the open descriptor and flushes it; throws OutputError
// naming `destination` on any failure.
void write_into(int descriptor, const std::string& destination,
                const std::function<void(std::ostream&)>& write) {
  DescriptorBuffer buffer(descriptor);
  std::ostream out(&buffer);
  try {
    write(out);
  } catch (const std::ios_base::failure&) {
    fail(destination, "write", buffer.error() != 0 ? buffer.error() : EIO);
  }
  out.flush();
  if (!out) fail(destination, "write", buffer.error() != 0 ? buffer.error() : EIO);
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

// Replaces the regular file at `target` (or creates it) with a temporary
// file renamed over it. `existing` is the status of the file it replaces.
void replace_file(const std::filesystem::path& target, const std::optional<struct stat>& existing,
                  const std::string& destination, const std::function<void(std::ostream&)>& write) {
  const std::filesystem::path directory =
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  // A hidden name beside the target, so the rename stays within one file system.
  std::string hidden(1, '.');
  hidden.append(target.filename().string()).append(".tmp-XXXXXX");
  const std::string pattern = (directory / hidden).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  Descriptor descriptor(::mkostemp(name.data(), O_CLOEXEC));
  if (descriptor.get() < 0) fail(destination, "create", errno);
  TemporaryFile temporary(name.data());

  // mkstemp creates the file private to its owner. A new file gets the
  // permissions that the umask allows, as a plain create would; a replaced
  // one keeps its own, and its owner and group where this process may set them.
  mode_t mode = 0;
  if (existing) {
    mode = existing->st_mode & 07777;
    if (existing->st_uid != ::geteuid() || existing->st_gid != ::getegid()) {
      // Refused for an ordinary user who does not own the file: the new file
      // is then that user's, as any newly written file would be.
      if (::fchown(descriptor.get(), existing->st_uid, existing->st_gid) != 0) mode &= 0777;
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(descriptor.get(), mode) != 0) fail(destination, "create", errno);

  write_into(descriptor.get(), destination, write);
  if (::fsync(descriptor.get()) != 0) fail(destination, "sync", errno);
  if (const int error = descriptor.close(); error != 0) fail(destination, "write", error);
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) fail(destination, "replace", errno);
  temporary.release();
  // The rename itself lasts only once the directory entry is on disk; a
  // failure here is not reported, since the file is already complete.
  const Descriptor directory_descriptor(
      ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory_descriptor.get() >= 0) ::fsync(directory_descriptor.get());
}

// Writes straight into what is already there: a device, a FIFO, a socket.
void write_in_place(const std::filesystem::path& target, const std::string& destination,
                    const std::function<void(std::ostream&)>& write) {
  Descriptor descriptor(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (descriptor.get() < 0) fail(destination, "open", errno);
  write_into(descriptor.get(), destination, write);
  if (const int error = descriptor.close(); error != 0) fail(destination, "write", error);
}

// The descriptor that a path such as /dev/stdout, /dev/fd/3 or
// /proc/self/fd/3 names in this process, if it names one.
std::optional<int> own_descriptor(const std::filesystem::path& path) {
  const std::string text = path.lexically_normal().string();
  for (const std::string& folder : {std::string("/dev/fd/"), std::string("/proc/self/fd/"),
                                    fmt::format("/proc/{}/fd/", ::getpid())}) {
    if (text.size() <= folder.size() || text.compare(0, folder.size(), folder) != 0) continue;
    int descriptor = 0;
    for (std::size_t at = folder.size(); at < text.size(); ++at) {
      if (text[at] < '0' || text[at] > '9' || descriptor > 100000) return std::nullopt;
      descriptor = descriptor * 10 + (text[at] - '0');
    }
    return descriptor;
  }
  return std::nullopt;
}

void write_file(const std::string& path, const std::function<void(std::ostream&)>& write) {
  std::filesystem::path target(path);
  // Follow symbolic links to the entry they finally name, so that the link
  // stays and its target is written; each link's text is relative to its folder.
  for (int links = 0;; ++links) {
    // An open descriptor of this process (/dev/stdout is a link to one) is
    // written as it is, at its own position, as a shell redirection would be.
    if (const std::optional<int> descriptor = own_descriptor(target)) {
      if (::fcntl(*descriptor, F_GETFD) < 0) fail(path, "open", errno);
      write_into(*descriptor, path, write);
      return;
    }
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0) {
      if (errno != ENOENT) fail(path, "write", errno);
      replace_file(target, std::nullopt, path, write);
      return;
    }
    if (S_ISLNK(status.st_mode)) {
      if (links == 40) fail(path, "write", ELOOP);
      std::error_code error;
      const std::filesystem::path points_to = std::filesystem::read_symlink(target, error);
      if (error) fail(path, "write", error.value());
      target = points_to.is_absolute() ? points_to : target.parent_path() / points_to;
      continue;
    }
    if (S_ISREG(status.st_mode)) {
      replace_file(target, status, path, write);
    } else if (S_ISDIR(status.st_mode)) {
      fail(path, "replace", EISDIR);
    } else {
      write_in_place(target, path, write);
    }
    return;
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
