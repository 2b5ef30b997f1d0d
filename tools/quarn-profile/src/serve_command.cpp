// `quarn-profile serve`: holds a profile in memory as columns and answers
// queries about it over HTTP on this machine, for the interactive page.
#include <fmt/format.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "command_inputs.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "quarn_pictures/serve_page.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/numbers.hpp"
#include "quarn_query_input/profile_inputs.hpp"
#include "serve_api.hpp"
#include "serve_http.hpp"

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
// This floor applies only when --jobs is absent: a machine with 2 available cores gets 4 threads
// and one with 16 gets 16, while a given --jobs value is not raised to it.
constexpr unsigned minimum_threads = 4;
// HttpRequest::header compares names without regard to case, so a client may write this in any
// capitalisation.
constexpr std::string_view token_header = "X-Quarn-Token";

// Holds the options as the command line gave them. Numbers stay text until run_serve parses them,
// and an unset optional means the option was not given, which differs from a given value such as
// port 0.
struct ServeArguments {
  // load_served names the profile after the first entry, so this list must not be empty when
  // run_serve starts.
  std::vector<std::string> profiles;
  // Left empty, no base profile is loaded and ServedProfiles receives an empty optional.
  std::vector<std::string> compare;
  std::string host = "127.0.0.1";
  std::optional<std::string> port;
  std::optional<std::string> jobs;
  // The limits of the HTTP front, each an option; unset ones keep HttpLimits' default.
  std::optional<std::string> max_connections;
  std::optional<std::string> request_timeout;
  std::optional<std::string> idle_timeout;
  std::optional<std::string> max_url_bytes;
  std::optional<std::string> max_header_bytes;
};

// A limit's value: a whole number from `least` to `most`.
std::uint64_t parse_limit(std::string_view option, const std::string& text, std::uint64_t least,
                          std::uint64_t most) {
  // The upper bound is passed on to parse_count, so only the lower one is left to check here. With
  // bounds 64 and 1048576, a value of 63 parses and is then refused below, while 64 is accepted.
  const std::uint64_t value = quarn_query_input::parse_count(option, text, most);
  if (value < least) {
    throw quarn_query_input::UsageError(
        fmt::format("{}: {} is below the least value, {}", option, text, least));
  }
  return value;
}

// Starts from the defaults of HttpLimits and overwrites only the fields whose option was given.
// The least values are all above zero, so no option can set a timeout of zero or allow no
// connections at all.
HttpLimits http_limits(const ServeArguments& arguments) {
  HttpLimits limits;
  if (arguments.max_connections) {
    limits.max_connections = parse_limit("--max-connections", *arguments.max_connections, 1, 65536);
  }
  if (arguments.request_timeout) {
    limits.request_timeout =
        std::chrono::seconds(parse_limit("--request-timeout", *arguments.request_timeout, 1, 3600));
  }
  if (arguments.idle_timeout) {
    limits.idle_timeout =
        std::chrono::seconds(parse_limit("--idle-timeout", *arguments.idle_timeout, 1, 3600));
  }
  if (arguments.max_url_bytes) {
    // Counted on the address as sent, before %XX escapes are decoded: an escaped space counts as
    // three bytes.
    limits.max_target_bytes =
        parse_limit("--max-url-bytes", *arguments.max_url_bytes, 64, 1024 * 1024);
  }
  if (arguments.max_header_bytes) {
    // The upper bound matters beyond this check: each connection lets its read buffer grow to this
    // value plus 4096 bytes, and the parser's limit is set through a cast to 32 bits, which 1 MiB
    // fits.
    limits.max_header_bytes =
        parse_limit("--max-header-bytes", *arguments.max_header_bytes, 1024, 1024 * 1024);
  }
  return limits;
}

// 128 bits from the system's random source, as 32 hexadecimal digits.
std::string random_token() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // A call may deliver fewer bytes than asked for, so the loop continues at the first unfilled
  // byte until all 16 are there.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      // A signal interrupted the call before it gave any bytes; filled is unchanged, so the same
      // request is simply made again.
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read the random source");
    }
    filled += static_cast<std::size_t>(got);
  }
  std::string token;
  // The width of two keeps leading zeros: byte 10 becomes "0a", not "a". Without it the token's
  // length would vary with its bytes.
  for (const unsigned char byte : bytes) token += fmt::format("{:02x}", byte);
  return token;
}

// Compares in time that depends on the lengths only, never on where the texts differ.
bool same_token(std::string_view given, std::string_view token) {
  // An absent token arrives here as an empty string and is refused at this point, since the real
  // token has 32 characters.
  if (given.size() != token.size()) return false;
  // Collects the differing bits of every pair, and a bit once set is never cleared. For 'a' (0x61)
  // against 'c' (0x63) the XOR is 0x02, so the result stays non-zero whatever follows. Leaving the
  // loop at the first difference would make the time depend on its position.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

// Goes by the host's text without resolving it; the result only decides whether run_serve prints
// its warning.
bool is_loopback(const std::string& host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// A colon marks an IPv6 address, which a URL needs in brackets so that its colons are not taken
// for the port's: "::1" with port 8642 gives "[::1]:8642".
std::string url_host(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

HttpAnswer json_answer(const ApiAnswer& answer) {
  return {.status = answer.status, .body = answer.body, .content_type = "application/json"};
}

// One path that the server answers to a GET (and a HEAD).
struct Route {
  // Compared whole with the decoded path, so "/api/balance" does not also take
  // "/api/balance/matrix", and the order of the routes does not matter.
  std::string_view path;
  std::function<HttpAnswer(const HttpRequest&)> answer;
};

// Answers every request: the token first, whatever the path, then the route
// of the path; a path that no route takes is a 404.
HttpAnswer route_request(const std::vector<Route>& routes, const std::string& token,
                         const HttpRequest& request) {
  std::string given = request.parameter("token");
  // The header is consulted only when the parameter is missing or empty; a wrong token in the
  // address is not made good by a right one in the header.
  if (given.empty()) given = request.header(token_header);
  if (!same_token(given, token)) {
    return {.status = 403,
            .body = error_json("the token is missing or wrong: open the address that "
                               "quarn-profile serve printed")};
  }
  // HEAD runs the same route as GET, and Connection::send then leaves out the body but still
  // states its length. Another method falls through to the 404, even on a known path.
  if (request.method == "GET" || request.method == "HEAD") {
    for (const Route& route : routes) {
      if (route.path == request.path) return route.answer(request);
    }
  }
  return {.status = 404,
          .body = error_json(fmt::format("{} {}: no such page", request.method, request.path))};
}

ServedProfile load_served(const std::vector<std::string>& arguments, unsigned jobs) {
  // Needed only as an argument of the load; the value is not used afterwards.
  std::uint64_t samples = 0;
  ServedProfile served{.runs = quarn_query_input::load_input_column_runs(arguments, jobs, samples),
                       .source = quarn_query_input::profile_source_name(arguments.front()),
                       .display_name = profiles_display_name(arguments)};
  return served;
}

// Checks the options first, since loading may take long, then loads, listens, prints the address
// and serves until a signal ends it. The objects that the routes and the handler refer to are
// locals here and must outlive the server.
void run_serve(const ServeArguments& arguments) {
  // One number serves two purposes: the threads that read the files and, later, the server's pool
  // of workers that run the handler.
  const unsigned jobs = arguments.jobs
                            ? quarn_query_input::parse_jobs("--jobs", *arguments.jobs)
                            : std::max(quarn_query_input::available_cores(), minimum_threads);
  // The bound of 65535 lets the later cast to 16 bits keep the value. Port 0 is accepted and asks
  // the system for a free port.
  const std::uint64_t port = arguments.port
                                 ? quarn_query_input::parse_count("--port", *arguments.port, 65535)
                                 : default_port;
  const HttpLimits limits = http_limits(arguments);
  // Counted over both lists together, because one "-" among the profiles and another after
  // --compare would also read the same stream twice.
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

  // Only a warning, and on stderr, so that standard output carries nothing but the address.
  if (!is_loopback(arguments.host)) {
    fmt::print(stderr,
               "quarn-profile: warning: --host {} is not a loopback address: anyone who can "
               "reach it and has the address with its token can read the profile\n",
               arguments.host);
  }

  // Built once for the whole run, so its nonce has to be the one in the Content-Security-Policy
  // header below; with a different one the browser would refuse the page's script and style.
  const std::string page = quarn_pictures::serve_page(nonce);
  // Every path the server answers, each with its answer.
  const std::vector<Route> routes = {
      {"/",
       [&page](const HttpRequest&) {
         return HttpAnswer{.body = page, .content_type = "text/html; charset=utf-8"};
       }},
      {"/api/profile",
       [&profiles](const HttpRequest&) { return HttpAnswer{.body = profiles.profile()}; }},
      {"/api/query",
       [&profiles](const HttpRequest& request) {
         // The parameters arrive decoded, sorted by name and without word-for-word repeats. A
         // token given in the address is still among them.
         return json_answer(profiles.query(request.parameters));
       }},
      {"/api/balance",
       [&profiles](const HttpRequest& request) {
         return json_answer(profiles.balance(request.parameters));
       }},
      {"/api/balance/matrix",
       [&profiles](const HttpRequest& request) {
         return json_answer(profiles.balance_matrix(request.parameters));
       }},
      {"/api/balance/occurrence",
       [&profiles](const HttpRequest& request) {
         return json_answer(profiles.balance_occurrence(request.parameters));
       }},
      {"/api/diff",
       [&profiles](const HttpRequest& request) {
         return json_answer(profiles.diff(request.parameters));
       }},
  };
  // Declared after the routes, token, page and profiles, so it is destroyed first, and its
  // destructor joins the workers that may still use them. These headers go on every response,
  // including refusals sent before the handler is reached.
  HttpServer server(
      limits,
      {
          {"Content-Security-Policy",
           fmt::format("default-src 'none'; script-src 'nonce-{0}'; style-src 'nonce-{0}'; "
                       "connect-src 'self'; img-src data:; base-uri 'none'; form-action 'none'; "
                       "frame-ancestors 'none'",
                       nonce)},
          {"X-Content-Type-Options", "nosniff"},
          {"Referrer-Policy", "no-referrer"},
          {"Cache-Control", "no-store"},
      },
      [&routes, &token](const HttpRequest& request) {
        // Runs on the worker threads, several at once, so what it reaches must bear concurrent
        // use. A std::exception thrown in it becomes a 500 answer instead of ending the server.
        return route_request(routes, token, request);
      },
      jobs);

  // Returns the port actually bound, which differs from the one asked for when that was 0. A
  // return of 0 can therefore stand for failure.
  const std::uint16_t bound = server.listen(arguments.host, static_cast<std::uint16_t>(port));
  if (bound == 0) {
    throw std::runtime_error(fmt::format(
        "--port: cannot listen on {}:{}: the port is in use, or the address is not this "
        "machine's",
        url_host(arguments.host), port));
  }
  // Printed only once the socket listens, so a client that connects at once waits in the system's
  // queue until run starts accepting.
  fmt::print("http://{}:{}/?token={}\n", url_host(arguments.host), bound, token);
  // Output to a pipe is buffered in full and run blocks, so without the flush a program reading
  // the address could wait until the server ends.
  std::fflush(stdout);
  // Blocks until SIGINT or SIGTERM. Connections waiting for a request are then closed, and answers
  // under way get a short time to be sent.
  server.run();
}

}  // namespace

void add_serve_command(CLI::App& app) {
  // Parsing happens after this function has returned, so the struct lives on the heap, kept alive
  // by the copies of the pointer in the callbacks. The options bound directly to its fields rely
  // on this too.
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
  // Stored through a function so that the optional stays unset unless the option appears; the text
  // is parsed later, in run_serve.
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
  // Read only for the help texts, so the defaults they state are those http_limits starts from.
  const HttpLimits defaults;
  // The pointer to member lets one helper fill any of the limit fields. The inner lambda copies it
  // and the shared pointer because it runs during parsing, when this function's locals are gone.
  const auto add_limit = [&](std::string_view name,
                             std::optional<std::string> ServeArguments::*field,
                             const std::string& help, std::string_view type) {
    command
        ->add_option_function<std::string>(
            std::string(name),
            [arguments, field](const std::string& value) { (*arguments).*field = value; }, help)
        ->type_name(std::string(type));
  };
  add_limit("--max-connections", &ServeArguments::max_connections,
            fmt::format("Keep at most N connections open; past it a new one is closed at once "
                        "(default {})",
                        defaults.max_connections),
            "N");
  add_limit("--request-timeout", &ServeArguments::request_timeout,
            fmt::format("Answer 408 and close when a request's line and headers take longer than "
                        "this from their first byte (default {})",
                        defaults.request_timeout.count()),
            "SECONDS");
  add_limit("--idle-timeout", &ServeArguments::idle_timeout,
            fmt::format("Close a connection that sends nothing for this long, before its first "
                        "request or between two (default {})",
                        defaults.idle_timeout.count()),
            "SECONDS");
  // Checked once the headers are in. An address so long that the request line itself passes
  // --max-header-bytes is also answered 414.
  add_limit("--max-url-bytes", &ServeArguments::max_url_bytes,
            fmt::format("Answer 414 to a request whose address (path and query) is longer "
                        "(default {})",
                        defaults.max_target_bytes),
            "N");
  add_limit("--max-header-bytes", &ServeArguments::max_header_bytes,
            fmt::format("Answer 431 to a request whose line and headers together are longer "
                        "(default {})",
                        defaults.max_header_bytes),
            "N");
  // Runs once the command line has been parsed, when the fields hold their final values.
  command->callback([arguments] { run_serve(*arguments); });
}

}  // namespace quarn_cli
