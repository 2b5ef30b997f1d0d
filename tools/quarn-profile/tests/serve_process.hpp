// A `quarn-profile serve` started on a free loopback port for a test, as a
// user would start it, and asked over HTTP with its token.
#pragma once

#include <httplib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <catch2/catch.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quarn_cli_test {

// A running `quarn-profile serve`, stopped with SIGTERM at the end unless
// the test stops it.
class Server {
 public:
  explicit Server(const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    REQUIRE(::pipe(out) == 0);
    REQUIRE(::pipe(err) == 0);
    std::vector<std::string> words{QUARN_PROFILE_BINARY, "serve", "--port", "0"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    REQUIRE(pid_ >= 0);
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    err_ = err[0];
    // The first line is the address to open: http://HOST:PORT/?token=TOKEN.
    FILE* lines = ::fdopen(out[0], "r");
    char line[512] = {};
    if (std::fgets(line, sizeof line, lines) != nullptr) url_ = line;
    std::fclose(lines);
    const auto token_at = url_.find("/?token=");
    if (token_at != std::string::npos) {
      token_ = url_.substr(token_at + 8);
      while (!token_.empty() && token_.back() == '\n') token_.pop_back();
      const auto port_at = url_.rfind(':', token_at);
      port_ = std::stoi(url_.substr(port_at + 1, token_at - port_at - 1));
    }
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() {
    if (pid_ > 0) stop(SIGTERM);
    ::close(err_);
  }

  bool listening() const { return port_ > 0; }
  pid_t pid() const { return pid_; }
  int port() const { return port_; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }

  httplib::Result get(const std::string& path, const std::string& parameters,
                      const httplib::Headers& headers = {}) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60, 0);
    return client.Get(path + "?" + parameters, headers);
  }
  // GET with the token first, then the parameters.
  httplib::Result ask(const std::string& path, const std::string& parameters = "") const {
    return get(path, "token=" + token_ + (parameters.empty() ? "" : "&" + parameters));
  }

  // Sends the signal and returns the exit status, or -1 for a death by signal.
  int stop(int signal) {
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Sends the signal and returns the exit status if the program ends within
  // `limit`, else kills it and returns nullopt.
  std::optional<int> stop_within(int signal, std::chrono::milliseconds limit) {
    ::kill(pid_, signal);
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What the program wrote to standard error; call it once the program has ended.
  std::string error_text() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(err_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }

 private:
  pid_t pid_ = 0;
  int err_ = -1;
  std::string url_;
  std::string token_;
  int port_ = 0;
};

}  // namespace quarn_cli_test
