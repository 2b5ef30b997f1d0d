#include "serve_http.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <csignal>
#include <exception>
#include <new>
#include <optional>
#include <set>
#include <unordered_set>

namespace quarn_cli {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// After a last answer the connection reads what the client still sends for
// this long before closing, so that closing does not reset the connection
// before the client has read the answer.
constexpr std::chrono::milliseconds linger_time{1000};
// At the end, an answer under way gets this long to be taken by its client.
constexpr std::chrono::milliseconds last_send_time{500};
// Waited before accepting again after accepting failed (out of descriptors).
constexpr std::chrono::milliseconds accept_retry{50};

int hex_value(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// Decodes %XX escapes (a malformed one stays as written) and, in a query, '+' as a space.
std::string percent_decoded(std::string_view text, bool plus_is_space) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(plus_is_space && text[i] == '+' ? ' ' : text[i]);
  }
  return decoded;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string error_body(std::string_view message) {
  return error_json(std::string(message));
}

class Connection;

}  // namespace

std::string HttpRequest::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    if (key == name) return value;
  }
  return {};
}

std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

void parse_target(std::string_view target, HttpRequest& request) {
  const std::size_t question = target.find('?');
  request.path = percent_decoded(target.substr(0, question), false);
  request.parameters.clear();
  if (question == std::string_view::npos) return;
  std::string_view query = target.substr(question + 1);
  std::set<std::string_view> seen;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // An empty pair, or one given before word for word, adds nothing.
    if (pair.empty() || !seen.insert(pair).second) continue;
    const std::size_t equals = pair.find('=');
    const std::string_view name = pair.substr(0, equals);
    if (name.empty()) continue;
    const std::string_view value =
        equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    request.parameters.emplace_back(percent_decoded(name, true), percent_decoded(value, true));
  }
  std::stable_sort(request.parameters.begin(), request.parameters.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

struct HttpServer::Loop {
  Loop(HttpLimits limits_, std::vector<std::pair<std::string, std::string>> headers_,
       HttpHandler handler_, unsigned workers_)
      : limits(limits_),
        headers(std::move(headers_)),
        handler(std::move(handler_)),
        signals(context, SIGINT, SIGTERM),
        acceptor(context),
        accept_timer(context),
        workers(std::max(workers_, 1U)) {}

  void accept();
  void stop();
  void answer(std::shared_ptr<Connection> connection, HttpRequest request);

  HttpLimits limits;
  std::vector<std::pair<std::string, std::string>> headers;
  HttpHandler handler;
  // The open connections; touched on the loop's thread only. Declared before
  // the loop's context, whose end may end connections still queued.
  std::unordered_set<Connection*> connections;
  bool stopping = false;
  asio::io_context context{1};
  asio::signal_set signals;
  tcp::acceptor acceptor;
  asio::steady_timer accept_timer;
  asio::thread_pool workers;
};

namespace {

// One client's connection, from its acceptance to its close; every member is
// touched on the loop's thread only. A worker holds it only to hand back the
// answer.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HttpServer::Loop& loop, tcp::socket socket)
      : loop_(loop),
        socket_(std::move(socket)),
        deadline_(loop.context),
        // Room for the longest header the parser takes and a little of what follows it.
        buffer_(loop.limits.max_header_bytes + 4096) {}
  ~Connection() { loop_.connections.erase(this); }

  void start() { wait_for_request(); }

  // At the end: a connection waiting for a request is closed, an answer under
  // way is sent within a short time.
  void stop() {
    switch (state_) {
      case State::Waiting:
      case State::Reading:
      case State::Closing:
        close();
        break;
      case State::Sending:
        arm(last_send_time);
        break;
      case State::Answering:
      case State::Closed:
        break;
    }
  }

  void reply(const HttpAnswer& answer) {
    if (state_ != State::Answering) return;
    send(answer, keep_alive_ && !loop_.stopping);
  }

 private:
  enum class State { Waiting, Reading, Answering, Sending, Closing, Closed };

  // Sets the one deadline of the current state; an earlier one is dropped.
  void arm(std::chrono::steady_clock::duration limit) {
    const unsigned generation = ++deadline_generation_;
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this(), generation](const error_code& error) {
      if (!error && generation == self->deadline_generation_) self->on_deadline();
    });
  }
  void disarm() {
    ++deadline_generation_;
    deadline_.cancel();
  }

  void on_deadline() {
    switch (state_) {
      case State::Reading:
        // The read ends with operation_aborted, which answers 408.
        timed_out_ = true;
        socket_.cancel();
        break;
      case State::Waiting:
      case State::Sending:
      case State::Closing:
        close();
        break;
      case State::Answering:
      case State::Closed:
        break;
    }
  }

  void wait_for_request() {
    if (loop_.stopping) return close();
    state_ = State::Waiting;
    // A request sent behind the last one is there already.
    if (buffer_.size() > 0) return read_request();
    arm(loop_.limits.idle_timeout);
    socket_.async_wait(tcp::socket::wait_read,
                       [self = shared_from_this()](const error_code& error) {
                         if (self->state_ != State::Waiting) return;
                         if (error) return self->close();
                         self->read_request();
                       });
  }

  // Reads the request line and headers, all within the request deadline from
  // the first byte on.
  void read_request() {
    state_ = State::Reading;
    timed_out_ = false;
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(loop_.limits.max_header_bytes));
    arm(loop_.limits.request_timeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                              self->on_header(error);
                            });
  }

  void on_header(const error_code& error) {
    if (state_ != State::Reading) return;
    disarm();
    const HttpLimits& limits = loop_.limits;
    if (error) {
      if (timed_out_) {
        return refuse(408, fmt::format("the request line and headers did not arrive within {} s "
                                       "of their first byte",
                                       limits.request_timeout.count()));
      }
      if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        return refuse_oversize();
      }
      if (error == http::error::end_of_stream || error == asio::error::eof ||
          error == asio::error::connection_reset || error == asio::error::operation_aborted) {
        return close();
      }
      return refuse(400, "the request is not well-formed HTTP/1.1");
    }
    const auto& request = parser_->get();
    if (request.target().size() > limits.max_target_bytes) {
      return refuse(414, fmt::format("the request's address is longer than {} bytes",
                                     limits.max_target_bytes));
    }
    const auto length = parser_->content_length();
    if ((length && *length > 0) || parser_->chunked()) {
      return refuse(413, "a request here carries no body: every page and API is a GET");
    }

    HttpRequest asked;
    asked.method = std::string(request.method_string());
    parse_target(std::string_view(request.target().data(), request.target().size()), asked);
    for (const auto& field : request) {
      asked.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    keep_alive_ = request.keep_alive();
    head_ = request.method() == http::verb::head;
    version_ = request.version();
    parser_.reset();
    state_ = State::Answering;
    loop_.answer(shared_from_this(), std::move(asked));
  }

  // A request line or headers past the limit: 414 when even the request line
  // did not end within it (the parser sets the target once it has the whole
  // line), else 431.
  void refuse_oversize() {
    if (parser_->get().target().empty()) {
      return refuse(414, fmt::format("the request's address is longer than {} bytes",
                                     loop_.limits.max_target_bytes));
    }
    refuse(431, fmt::format("the request line and headers are longer than {} bytes",
                            loop_.limits.max_header_bytes));
  }

  // Answers a request that will not be read further, then closes.
  void refuse(int status, std::string_view message) {
    buffer_.consume(buffer_.size());
    parser_.reset();
    head_ = false;
    version_ = 11;
    send({.status = status, .body = error_body(message)}, false);
  }

  void send(const HttpAnswer& answer, bool keep_alive) {
    state_ = State::Sending;
    keep_alive_ = keep_alive;
    response_ = {};
    response_.result(static_cast<unsigned>(answer.status));
    response_.version(version_);
    for (const auto& [name, value] : loop_.headers) response_.set(name, value);
    response_.set(http::field::content_type, answer.content_type);
    response_.keep_alive(keep_alive);
    if (head_) {
      response_.content_length(answer.body.size());
    } else {
      response_.body() = answer.body;
      response_.prepare_payload();
    }
    arm(loop_.stopping ? std::chrono::steady_clock::duration(last_send_time)
                       : std::chrono::steady_clock::duration(http_send_timeout));
    http::async_write(socket_, response_,
                      [self = shared_from_this()](const error_code& error, std::size_t) {
                        if (self->state_ != State::Sending) return;
                        self->disarm();
                        self->response_ = {};
                        if (error) return self->close();
                        if (self->keep_alive_) return self->wait_for_request();
                        self->close_gracefully();
                      });
  }

  // Ends sending and reads until the client closes, for a short while.
  void close_gracefully() {
    state_ = State::Closing;
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(linger_time);
    drain();
  }
  void drain() {
    socket_.async_read_some(asio::buffer(discard_),
                            [self = shared_from_this()](const error_code& error, std::size_t) {
                              if (self->state_ != State::Closing) return;
                              if (error) return self->close();
                              self->drain();
                            });
  }

  void close() {
    if (state_ == State::Closed) return;
    state_ = State::Closed;
    disarm();
    error_code ignored;
    socket_.close(ignored);
    loop_.connections.erase(this);
  }

  HttpServer::Loop& loop_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  unsigned deadline_generation_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  http::response<http::string_body> response_;
  std::array<char, 4096> discard_{};
  State state_ = State::Waiting;
  bool timed_out_ = false;
  bool keep_alive_ = false;
  bool head_ = false;
  unsigned version_ = 11;
};

HttpAnswer answer_safely(const HttpHandler& handler, const HttpRequest& request) {
  try {
    return handler(request);
  } catch (const std::bad_alloc&) {
    return {.status = 500, .body = error_body("out of memory")};
  } catch (const std::exception& error) {
    return {.status = 500, .body = error_body(error.what())};
  }
}

}  // namespace

void HttpServer::Loop::accept() {
  acceptor.async_accept([this](const error_code& error, tcp::socket socket) {
    if (stopping || error == asio::error::operation_aborted) return;
    if (error) {
      // Out of descriptors, most likely: try again shortly rather than spin.
      accept_timer.expires_after(accept_retry);
      accept_timer.async_wait([this](const error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    if (connections.size() >= limits.max_connections) {
      // Past the bound a connection is closed at once, never queued.
      error_code ignored;
      socket.close(ignored);
    } else {
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      connections.insert(connection.get());
      connection->start();
    }
    accept();
  });
}

void HttpServer::Loop::answer(std::shared_ptr<Connection> connection, HttpRequest request) {
  // The work guard keeps the loop running until the answer is handed back.
  asio::post(workers, [this, connection = std::move(connection), request = std::move(request),
                       guard = asio::make_work_guard(context)]() mutable {
    HttpAnswer answer = answer_safely(handler, request);
    asio::post(context, [connection = std::move(connection), answer = std::move(answer)] {
      connection->reply(answer);
    });
  });
}

void HttpServer::Loop::stop() {
  stopping = true;
  error_code ignored;
  acceptor.close(ignored);
  accept_timer.cancel();
  // Stopping a connection may close it, which takes it out of the set.
  const std::vector<Connection*> open(connections.begin(), connections.end());
  for (Connection* connection : open) connection->stop();
}

HttpServer::HttpServer(HttpLimits limits, std::vector<std::pair<std::string, std::string>> headers,
                       HttpHandler handler, unsigned workers)
    : loop_(std::make_unique<Loop>(limits, std::move(headers), std::move(handler), workers)) {}

HttpServer::~HttpServer() {
  loop_->workers.join();
}

std::uint16_t HttpServer::listen(const std::string& host, std::uint16_t port) {
  error_code error;
  tcp::resolver resolver(loop_->context);
  const auto addresses =
      resolver.resolve(host, std::to_string(port), tcp::resolver::passive, error);
  if (error) return 0;
  for (const auto& address : addresses) {
    tcp::acceptor& acceptor = loop_->acceptor;
    error_code failed;
    acceptor.open(address.endpoint().protocol(), failed);
    // SO_REUSEADDR only: a second server must be refused a port that is in use.
    if (!failed) acceptor.set_option(tcp::acceptor::reuse_address(true), failed);
    if (!failed) acceptor.bind(address.endpoint(), failed);
    if (!failed) acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (!failed) return acceptor.local_endpoint().port();
    error_code ignored;
    acceptor.close(ignored);
  }
  return 0;
}

void HttpServer::run() {
  Loop& loop = *loop_;
  loop.signals.async_wait([&loop](const error_code& error, int) {
    if (!error) loop.stop();
  });
  loop.accept();
  loop.context.run();
  loop.workers.join();
}

}  // namespace quarn_cli
