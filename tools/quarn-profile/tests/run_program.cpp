/*
 * Starts the built binary as a child process and turns what it leaves behind into values a test
 * can compare. A run gets its own scratch directory, whose files stand in for the three standard
 * streams; the parent waits for the child to end before reading them back, and the directory goes
 * when the run returns. Counting executions instead discards output and follows the child through
 * its ptrace stops.
 */
#include "run_program.hpp"

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarn_cli_test {
namespace {

// Only picks a name and creates nothing. The process id separates test processes running at once
// and the counter separates calls within one: process 4120 gets names ending in 4120-0, then
// 4120-1.
std::filesystem::path unique_directory() {
  static std::atomic<unsigned> counter{0};
  const auto base = std::filesystem::temp_directory_path();
  return base / ("quarn-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
}

// The program's argument vector: the binary, then `arguments`.
class CommandLine {
 public:
  explicit CommandLine(const std::vector<std::string>& arguments) : words_{QUARN_PROFILE_BINARY} {
    words_.insert(words_.end(), arguments.begin(), arguments.end());
    // Pointers are taken only once every word is in place, because growing the vector could move
    // the strings and leave earlier pointers dangling.
    for (std::string& word : words_) argv_.push_back(word.data());
    argv_.push_back(nullptr);
  }
  char* const* argv() { return argv_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> argv_;
};

}  // namespace

ScratchDirectory::ScratchDirectory() : path_(unique_directory()) {
  // A directory left by an earlier process with the same id would otherwise make this one start
  // non-empty.
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

ScratchDirectory::~ScratchDirectory() {
  // Taking the error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDirectory::write(const std::string& name, const std::string& contents) const {
  const std::filesystem::path file = path_ / name;
  // The temporary stream closes at the end of this statement, so the contents are flushed before
  // the caller gets the path.
  std::ofstream(file, std::ios::binary) << contents;
  return file.string();
}

std::vector<std::string> ScratchDirectory::entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

std::string command_line(const std::vector<std::string>& arguments) {
  std::string line = "quarn-profile";
  for (const std::string& argument : arguments) line.append(" ").append(argument);
  return line;
}

std::string example(const std::string& name) {
  return std::string(QUARN_EXAMPLES_DIR) + "/" + name;
}

Outcome run_program(const std::vector<std::string>& arguments,
                    const std::optional<std::string>& input,
                    const std::optional<std::string>& stdout_path) {
  // Files rather than pipes: nothing can block however much the program
  // prints, and no reader threads are needed.
  const ScratchDirectory scratch;
  const std::string in_path = scratch.write("stdin", input.value_or(""));
  const std::string out_path = stdout_path.value_or((scratch.path() / "stdout").string());
  const std::string err_path = (scratch.path() / "stderr").string();

  // Built before the fork, so the child has nothing to allocate before exec.
  CommandLine command(arguments);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int in = ::open(in_path.c_str(), O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Leaves without running the exit handlers or flushing the stdio buffers inherited from the
    // parent.
    if (in < 0 || out < 0 || err < 0) ::_exit(127);
    ::dup2(in, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(command.argv()[0], command.argv());
    ::_exit(127);
  }
  int wait_status = 0;
  while (::waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  // An exit with 3 gives 3; a death by SIGSEGV gives -1.
  outcome.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  if (!stdout_path) outcome.out = read_file(out_path);
  outcome.err = read_file(err_path);
  return outcome;
}

int count_executions(const std::vector<std::string>& arguments) {
  CommandLine command(arguments);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(command.argv()[0], command.argv());
    ::_exit(127);
  }
  // A traced child stops with SIGTRAP after every successful exec.
  int count = 0;
  int status = 0;
  // An exit or a death by signal is not a stop, so it ends the loop. A program that replaces
  // itself once stops twice, giving 2.
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    // SIGTRAP is swallowed on resuming, while other signals are passed on so that the program
    // still receives them.
    const int signal = WSTOPSIG(status);
    if (signal == SIGTRAP) ++count;
    ::ptrace(PTRACE_CONT, child, nullptr, signal == SIGTRAP ? 0 : signal);
  }
  return count;
}

}  // namespace quarn_cli_test
