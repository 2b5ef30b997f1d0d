// `serve` among clients that do nothing useful: connections left silent,
// requests sent a byte at a time, bodies announced and never sent, kept-alive
// connections left idle. With each in place an honest request is still
// answered at once; oversize requests get 414 or 431; connections past the
// bound are closed; no descriptor is left behind; signals still end it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <catch2/catch.hpp>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "run_program.hpp"
#include "serve_process.hpp"

namespace {

using quarn_cli_test::example;
using quarn_cli_test::Server;
using Clock = std::chrono::steady_clock;

// A blocking TCP connection to the server on loopback, closed at the end.
class Socket {
 public:
  explicit Socket(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    REQUIRE(fd_ >= 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    REQUIRE(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Sends as much of `text` as the server takes; a closed connection ends it quietly.
  void send(std::string_view text) const {
    while (!text.empty()) {
      const ssize_t sent = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // What arrives until the server closes the connection or `limit` passes.
  std::string receive(std::chrono::milliseconds limit) const {
    std::string text;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
      pollfd wait{.fd = fd_, .events = POLLIN, .revents = 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (::poll(&wait, 1, static_cast<int>(std::max<long>(left.count(), 1))) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }
  // Reads one answer of a kept-alive connection: its headers and its body.
  std::string receive_answer() const {
    std::string text;
    std::size_t length = std::string::npos;
    std::size_t body_at = std::string::npos;
    while (body_at == std::string::npos || text.size() < body_at + length) {
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      if (body_at == std::string::npos && (body_at = text.find("\r\n\r\n")) != std::string::npos) {
        body_at += 4;
        const std::size_t field = text.find("Content-Length: ");
        REQUIRE(field != std::string::npos);
        length = std::stoul(text.substr(field + 16));
      }
    }
    return text;
  }

 private:
  int fd_;
};

std::string status_line(const std::string& answer) {
  return answer.substr(0, answer.find('\r'));
}

// The descriptors the process holds.
std::size_t open_descriptors(pid_t pid) {
  const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

// Clients that hold connections open without completing a request, each
// kind added on top of the ones before.
class Crowd {
 public:
  explicit Crowd(const Server& server) : server_(server) {}
  Crowd(const Crowd&) = delete;
  Crowd& operator=(const Crowd&) = delete;
  ~Crowd() {
    dripping_ = false;
    if (dripper_.joinable()) dripper_.join();
  }

  void silent(int count) {
    for (int i = 0; i < count; ++i) sockets_.emplace_back(server_.port());
  }
  // Requests begun and then sent one byte every half second, from a thread
  // of their own.
  void dripping(int count) {
    for (int i = 0; i < count; ++i) {
      drippers_.emplace_back(server_.port());
      drippers_.back().send("GET /api/query?to");
    }
    dripper_ = std::thread([this] {
      while (dripping_) {
        for (const Socket& socket : drippers_) socket.send("k");
        for (int wait = 0; wait < 10 && dripping_; ++wait)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  // Requests that announce a body of a megabyte and send two bytes of it.
  void stalled_bodies(int count) {
    for (int i = 0; i < count; ++i) {
      sockets_.emplace_back(server_.port());
      sockets_.back().send("GET /api/query?token=" + server_.token() +
                           " HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nab");
    }
  }
  // Connections that ask once, keep alive and then stay silent.
  void kept_alive(int count) {
    for (int i = 0; i < count; ++i) {
      sockets_.emplace_back(server_.port());
      sockets_.back().send("GET /api/profile?token=" + server_.token() +
                           " HTTP/1.1\r\nHost: x\r\n\r\n");
      REQUIRE(status_line(sockets_.back().receive_answer()) == "HTTP/1.1 200 OK");
    }
  }

 private:
  const Server& server_;
  std::vector<Socket> sockets_;
  std::vector<Socket> drippers_;  // filled before the thread that drips starts
  std::thread dripper_;
  std::atomic<bool> dripping_ = true;
};

// Every crowd, added one after the other.
const std::vector<std::pair<std::string, std::function<void(Crowd&)>>> crowds = {
    {"64 silent connections", [](Crowd& crowd) { crowd.silent(64); }},
    {"16 dripping requests", [](Crowd& crowd) { crowd.dripping(16); }},
    {"16 stalled bodies", [](Crowd& crowd) { crowd.stalled_bodies(16); }},
    {"8 kept-alive idle connections", [](Crowd& crowd) { crowd.kept_alive(8); }},
};

}  // namespace

TEST_CASE("serve answers at once while other clients idle, drip or stall") {
  Server server({example("generated.json"), "--jobs", "4"});
  REQUIRE(server.listening());
  const std::string question = "group_by=phase&sample_limit=3";
  const auto expected = server.ask("/api/query", question);
  REQUIRE(expected);
  REQUIRE(expected->status == 200);

  Crowd crowd(server);
  for (const auto& [name, gather] : crowds) {
    INFO("with " << name << " in place");
    gather(crowd);
    const auto start = Clock::now();
    const auto answer = server.ask("/api/query", question);
    const auto took = Clock::now() - start;
    REQUIRE(answer);
    CHECK(answer->status == 200);
    CHECK(answer->body == expected->body);
    CHECK(took < std::chrono::seconds(1));
  }
}

TEST_CASE("serve refuses oversize requests, bodies and late headers, and stays up") {
  Server server({example("generated.json"), "--request-timeout", "1", "--idle-timeout", "1"});
  REQUIRE(server.listening());
  const std::string token = "token=" + server.token();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"GET /api/query?" + token + "&kernel=" + std::string(9000, 'k') +
           " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      // A request line past the whole header's limit.
      {"GET /?" + std::string(40000, 'q') + " HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 414 URI Too Long"},
      {"GET /api/profile?" + token + " HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(40000, 'c') +
           "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"GET /api/profile?" + token + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
       "HTTP/1.1 413 Payload Too Large"},
      {"GET /api/profile?" + token + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"NOT HTTP AT ALL\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      // Begun and never finished: 408 after the request deadline.
      {"GET /api/profile?" + token + " HTTP/1.1\r\nHost:", "HTTP/1.1 408 Request Timeout"},
  };
  for (const auto& [request, status] : cases) {
    INFO(request.substr(0, 60));
    Socket client(server.port());
    client.send(request);
    const std::string answer = client.receive(std::chrono::seconds(5));
    CHECK(status_line(answer) == status);
    CHECK(answer.find("{\"error\":") != std::string::npos);
  }
  // A connection that never sends is closed after the idle limit.
  Socket silent(server.port());
  CHECK(silent.receive(std::chrono::seconds(5)).empty());
  const auto answer = server.ask("/api/profile");
  REQUIRE(answer);
  CHECK(answer->status == 200);
}

TEST_CASE("serve closes connections past its bound at once") {
  // A limit out of its range is refused before anything is read.
  for (const std::string option : {"--max-connections", "--request-timeout", "--max-url-bytes"}) {
    const auto refused = quarn_cli_test::run_program(
        {"serve", example("generated.json"), option, "0", "--port", "0"});
    CHECK(refused.status == 2);
    CHECK(refused.err.find(option + ": 0 is below the least value") != std::string::npos);
  }
  Server server({example("generated.json"), "--max-connections", "4"});
  REQUIRE(server.listening());
  std::vector<Socket> held;
  for (int i = 0; i < 4; ++i) held.emplace_back(server.port());
  const auto start = Clock::now();
  Socket refused(server.port());
  refused.send("GET /api/profile?token=" + server.token() + " HTTP/1.1\r\nHost: x\r\n\r\n");
  CHECK(refused.receive(std::chrono::seconds(5)).empty());
  CHECK(Clock::now() - start < std::chrono::seconds(1));
  // Once a connection ends there is room again, as soon as the server has seen it end.
  held.pop_back();
  auto answer = server.ask("/api/profile");
  for (int attempt = 0; attempt < 50 && !answer; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    answer = server.ask("/api/profile");
  }
  REQUIRE(answer);
  CHECK(answer->status == 200);
}

TEST_CASE("serve leaves no descriptor behind after many short connections") {
  Server server({example("generated.json")});
  REQUIRE(server.listening());
  // Counted once the server has closed the connection of this first request.
  REQUIRE(server.ask("/api/profile")->status == 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::size_t before = open_descriptors(server.pid());
  const std::string request =
      "GET /api/profile?token=" + server.token() + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 2000; ++i) {
    Socket client(server.port());
    // One in four asks and reads its answer; the others leave at once, or
    // after asking without reading.
    if (i % 4 == 0) {
      client.send(request);
      REQUIRE(status_line(client.receive_answer()) == "HTTP/1.1 200 OK");
    } else if (i % 4 == 1) {
      client.send(request);
    }
  }
  // The server sees the last ones leave shortly after.
  std::size_t after = open_descriptors(server.pid());
  for (int wait = 0; wait < 100 && after != before; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    after = open_descriptors(server.pid());
  }
  CHECK(after == before);
}

TEST_CASE("serve ends on SIGINT and SIGTERM within a second with a crowd in place") {
  for (const int signal : {SIGTERM, SIGINT}) {
    Server server({example("generated.json")});
    REQUIRE(server.listening());
    Crowd crowd(server);
    for (const auto& crowd_of : crowds) crowd_of.second(crowd);
    REQUIRE(server.ask("/api/query")->status == 200);
    CHECK(server.stop_within(signal, std::chrono::seconds(1)) == std::optional<int>(0));
  }
}
