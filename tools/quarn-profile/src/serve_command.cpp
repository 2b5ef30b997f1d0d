// `quarn-profile serve`: holds a profile in memory as columns and answers
// queries about it over HTTP on this machine, for the interactive page.
#include <fmt/format.h>
#include <httplib.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "command_inputs.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "quarn_pictures/serve_page.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/numbers.hpp"
#include "quarn_query_input/profile_inputs.hpp"
#include "serve_api.hpp"

namespace quarn_cli {
namespace {

constexpr const char* serve_examples = R"(
Examples:
  quarn-profile serve run.json
      prints http://127.0.0.1:8642/?token=...; open it to explore the profile
  quarn-profile serve chip0.json chip1.json --port 0
      two files held as one profile, on a free port
  quarn-profile serve new.json --compare base.json
      also answers comparisons with base.json, as diff does
  curl 'http://127.0.0.1:8642/api/query?token=TOKEN&group_by=phase&kind=exchange&limit=5'
      the JSON that query --format json prints for the same options
)";

constexpr std::uint16_t default_port = 8642;
constexpr unsigned minimum_threads = 4;
constexpr std::string_view token_header = "X-Quarn-Token";

struct ServeArguments {
  std::vector<std::string> profiles;
  std::vector<std::string> compare;
  std::string host = "127.0.0.1";
  std::optional<std::string> port;
  std::optional<std::string> jobs;
};

// 128 bits from the system's random source, as 32 hexadecimal digits.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read the random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

// Compares in time that depends on the lengths only, never on where the texts differ.
bool same_token(std::string_view given, std::string_view token) {
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

ApiParameters parameters_of(const httplib::Request& request) {
  return {request.params.begin(), request.params.end()};
}

void send_json(httplib::Response& response, const ApiAnswer& answer) {
  response.status = answer.status;
  response.set_content(answer.body, "application/json");
}

ServedProfile load_served(const std::vector<std::string>& arguments, unsigned jobs) {
  std::uint64_t samples = 0;
  ServedProfile served{.runs = quarn_query_input::load_input_column_runs(arguments, jobs, samples),
                       .source = quarn_query_input::profile_source_name(arguments.front()),
                       .display_name = profiles_display_name(arguments)};
  return served;
}

void run_serve(const ServeArguments& arguments) {
  const unsigned jobs = arguments.jobs
                            ? quarn_query_input::parse_jobs("--jobs", *arguments.jobs)
                            : std::max(quarn_query_input::available_cores(), minimum_threads);
  const std::uint64_t port = arguments.port
                                 ? quarn_query_input::parse_count("--port", *arguments.port, 65535)
                                 : default_port;
  std::size_t stdin_uses = 0;
  for (const auto* list : {&arguments.profiles, &arguments.compare})
    stdin_uses += static_cast<std::size_t>(std::count(list->begin(), list->end(), "-"));
  if (stdin_uses > 1)
    throw quarn_query_input::UsageError("standard input (-) can be read only once");

  // Read before listening: a profile that cannot be read ends the command here.
  std::optional<ServedProfile> base;
  if (!arguments.compare.empty()) base = load_served(arguments.compare, jobs);
  // A request's answer is shared between the cores; requests at once each get their own.
  const ServedProfiles profiles(load_served(arguments.profiles, jobs), std::move(base),
                                quarn_query_input::available_cores());
  const std::string token = random_token();
  // The page's script and style run by this nonce; nothing else on the page may.
  const std::string nonce = random_token();

  if (!is_loopback(arguments.host)) {
    fmt::print(stderr,
               "quarn-profile: warning: --host {} is not a loopback address: anyone who can "
               "reach it and has the address with its token can read the profile\n",
               arguments.host);
  }

  // From here SIGINT and SIGTERM wait for the watcher below, in every thread.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  httplib::Server server;
  server.new_task_queue = [jobs] { return new httplib::ThreadPool(jobs); };
  // A connection holds a thread while it is open: one request each, so that
  // an idle browser connection never keeps a query waiting.
  server.set_keep_alive_max_count(1);
  // SO_REUSEADDR only: the library's default, SO_REUSEPORT, would let a second
  // server share a port that is in use instead of refusing it.
  server.set_socket_options([](int socket) {
    const int yes = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  server.set_default_headers({
      {"Content-Security-Policy",
       fmt::format("default-src 'none'; script-src 'nonce-{0}'; style-src 'nonce-{0}'; "
                   "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                   "frame-ancestors 'none'",
                   nonce)},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
  });
  server.set_pre_routing_handler(
      [&token](const httplib::Request& request, httplib::Response& response) {
        std::string given = request.get_param_value("token");
        if (given.empty()) given = request.get_header_value(std::string(token_header));
        if (same_token(given, token)) return httplib::Server::HandlerResponse::Unhandled;
        response.status = 403;
        response.set_content(error_json("the token is missing or wrong: open the address that "
                                        "quarn-profile serve printed"),
                             "application/json");
        return httplib::Server::HandlerResponse::Handled;
      });
  const std::string page = quarn_pictures::serve_page(nonce);
  server.Get("/", [&page](const httplib::Request&, httplib::Response& response) {
    response.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/api/profile", [&profiles](const httplib::Request&, httplib::Response& response) {
    response.set_content(profiles.profile(), "application/json");
  });
  server.Get("/api/query",
             [&profiles](const httplib::Request& request, httplib::Response& response) {
               send_json(response, profiles.query(parameters_of(request)));
             });
  server.Get("/api/balance",
             [&profiles](const httplib::Request& request, httplib::Response& response) {
               send_json(response, profiles.balance(parameters_of(request)));
             });
  server.Get("/api/diff",
             [&profiles](const httplib::Request& request, httplib::Response& response) {
               send_json(response, profiles.diff(parameters_of(request)));
             });
  server.set_error_handler([](const httplib::Request& request, httplib::Response& response) {
    if (!response.body.empty()) return;
    response.set_content(
        error_json(fmt::format("{} {}: no such page", request.method, request.path)),
        "application/json");
  });

  int bound = 0;
  if (port == 0) {
    bound = server.bind_to_any_port(arguments.host);
    if (bound <= 0) bound = 0;
  } else if (server.bind_to_port(arguments.host, static_cast<int>(port))) {
    bound = static_cast<int>(port);
  }
  if (bound == 0) {
    throw std::runtime_error(fmt::format(
        "--port: cannot listen on {}:{}: the port is in use, or the address is not this "
        "machine's",
        url_host(arguments.host), port));
  }
  fmt::print("http://{}:{}/?token={}\n", url_host(arguments.host), bound, token);
  std::fflush(stdout);

  std::atomic<bool> listening_ended = false;
  std::thread watcher([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    // The server may not have started its loop yet: stop() is then lost.
    while (!listening_ended && !server.is_running())
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!listening_ended) server.stop();
  });
  const bool ended_cleanly = server.listen_after_bind();
  listening_ended = true;
  // Wakes the watcher when the loop ended without a signal.
  if (!ended_cleanly) kill(getpid(), SIGTERM);
  watcher.join();
  if (!ended_cleanly) throw std::runtime_error("the server stopped: cannot accept connections");
}

}  // namespace

void add_serve_command(CLI::App& app) {
  auto arguments = std::make_shared<ServeArguments>();
  CLI::App* command =
      &add_command(app, "serve",
                   "Hold a profile in memory and explore it in the browser: a page on this machine",
                   serve_examples);
  add_profiles_argument(*command, arguments->profiles,
                        "Profile files, held as one profile with their tiles in this order; - "
                        "reads standard input");
  command
      ->add_option("--compare", arguments->compare,
                   "Profile files to compare with (the base side of /api/diff), read as one")
      ->type_name("BASE");
  command
      ->add_option("--host", arguments->host,
                   "Listen on this address (default 127.0.0.1; another than a loopback address "
                   "lets anyone with the address and token read the profile)")
      ->type_name("ADDR");
  command
      ->add_option_function<std::string>(
          "--port", [arguments](const std::string& value) { arguments->port = value; },
          fmt::format("Listen on this port (default {}; 0 picks a free one)", default_port))
      ->type_name("N");
  command
      ->add_option_function<std::string>(
          "--jobs", [arguments](const std::string& value) { arguments->jobs = value; },
          fmt::format("Read the profile and answer requests on N threads (default: the number of "
                      "available cores, at least {})",
                      minimum_threads))
      ->type_name("N");
  command->callback([arguments] { run_serve(*arguments); });
}

}  // namespace quarn_cli
