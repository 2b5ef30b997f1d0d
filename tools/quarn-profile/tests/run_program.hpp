// Runs the built quarn-profile binary the way a shell would, and captures
// what it printed and how it ended.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarn_cli_test {

struct Outcome {
  std::string out;  // standard output
  std::string err;  // standard error
  int status = -1;  // exit status; -1 when the program did not exit normally
};

// Runs quarn-profile with `arguments`, feeding `input` to its standard input
// (an empty stream when absent). `stdout_path` redirects standard output to a
// file such as /dev/full instead of capturing it.
Outcome run_program(const std::vector<std::string>& arguments,
                    const std::optional<std::string>& input = std::nullopt,
                    const std::optional<std::string>& stdout_path = std::nullopt);

// Runs quarn-profile with `arguments` under ptrace, its output discarded, and
// returns how many programs the run executed: 1 unless it starts itself again.
int count_executions(const std::vector<std::string>& arguments);

// A fresh, empty directory for one test, removed with everything in it at the end.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::filesystem::path& path() const { return path_; }
  // Writes `contents` to a file of that name in the directory and returns its path.
  std::string write(const std::string& name, const std::string& contents) const;
  // Names of the entries in the directory, sorted.
  std::vector<std::string> entries() const;

 private:
  std::filesystem::path path_;
};

// Joins arguments with spaces, for messages of failed checks.
std::string command_line(const std::vector<std::string>& arguments);

// Returns the whole contents of a file.
std::string read_file(const std::filesystem::path& path);

// Returns the path of an example profile shipped in examples/.
std::string example(const std::string& name);

}  // namespace quarn_cli_test
