// The HTTP front of `quarn-profile serve`. One event-loop thread owns every
// connection: it accepts, reads each request line and headers under a
// deadline, and writes the answers; complete requests are answered on a pool
// of worker threads, which never wait on a socket. So connections that stay
// silent, send a byte at a time or announce a body they never send hold no
// thread, and an honest request is answered whatever they do.
//
//   HttpServer server(HttpLimits{}, {{"X-Content-Type-Options", "nosniff"}}, answer, 4);
//   const std::uint16_t port = server.listen("127.0.0.1", 0);
//   server.run();  // until SIGINT or SIGTERM
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serve_api.hpp"

namespace quarn_cli {

// What the server allows a client; each has an option of `serve`.
struct HttpLimits {
  std::size_t max_connections = 256;        // open at once; past it a new one is closed at once
  std::chrono::seconds request_timeout{5};  // from a request's first byte to its last header
  std::chrono::seconds idle_timeout{15};    // a connection silent between requests
  std::size_t max_target_bytes = 8192;      // the request target (path and query): 414 past it
  std::size_t max_header_bytes = 32768;     // request line and headers together: 431 past it
};

// A sending client must take the answer within this, or the connection is closed.
constexpr std::chrono::seconds http_send_timeout{60};

// A request as the handler sees it, decoded.
struct HttpRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // percent-decoded, without the query
  // The query's parameters, percent-decoded ('+' as a space), ordered by name
  // and, within a name, as given; an identical name=value pair once.
  ApiParameters parameters;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first parameter of that name, or "".
  std::string parameter(std::string_view name) const;
  // The first header of that name (in any case), or "".
  std::string header(std::string_view name) const;
};

struct HttpAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

using HttpHandler = std::function<HttpAnswer(const HttpRequest&)>;

// Splits a request target into its decoded path and parameters.
void parse_target(std::string_view target, HttpRequest& request);

class HttpServer {
 public:
  // `handler` answers every complete request on one of `workers` threads; its
  // answers carry `headers` besides their type and length.
  HttpServer(HttpLimits limits, std::vector<std::pair<std::string, std::string>> headers,
             HttpHandler handler, unsigned workers);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Listens on the first address of `host` that takes the port (0: a free
  // one); returns the port, or 0 when none does.
  std::uint16_t listen(const std::string& host, std::uint16_t port);

  // Serves until SIGINT or SIGTERM, then closes the connections that wait and
  // returns once the answers under way are sent. The signals are caught from
  // the construction on.
  void run();

  // The loop's state and its connections, known only where they run.
  struct Loop;

 private:
  std::unique_ptr<Loop> loop_;
};

}  // namespace quarn_cli
