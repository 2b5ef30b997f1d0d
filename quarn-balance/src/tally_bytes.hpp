// The bytes of the two tallies: numbers in the one number codec, texts as a length and their
// bytes, after a magic text that names the tally and its version. The reader checks every
// length against the bytes left, so that damaged bytes give std::invalid_argument.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarn_codec/varint.hpp"

namespace quarn_balance::detail {

class ByteWriter {
 public:
  explicit ByteWriter(std::string_view magic) : bytes_(magic) {}
  void number(std::uint64_t value) {
    char spelt[quarn_package::detail::kMaxVarintBytes];
    bytes_.append(spelt, quarn_package::detail::write_varint(spelt, value));
  }
  void text(std::string_view value) {
    number(value.size());
    bytes_.append(value);
  }
  std::string take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

class ByteReader {
 public:
  ByteReader(std::string_view bytes, std::string_view magic, std::string_view what)
      : bytes_(bytes), what_(what) {
    if (bytes_.substr(0, magic.size()) != magic) fail("do not start as they should");
    bytes_.remove_prefix(magic.size());
  }
  std::uint64_t number() {
    std::uint64_t value = 0;
    const auto fault = quarn_package::detail::read_varint(bytes_, value);
    if (fault != quarn_package::detail::VarintFault::None) {
      fail(std::string("hold a number that ") +
           std::string(quarn_package::detail::varint_problem(fault)));
    }
    return value;
  }
  std::uint32_t number32() {
    const std::uint64_t value = number();
    if (value > UINT32_MAX) fail("hold a 32-bit number above 2^32 - 1");
    return static_cast<std::uint32_t>(value);
  }
  // A count of items of at least one byte each: never more than the bytes left.
  std::uint64_t count() {
    const std::uint64_t value = number();
    if (value > bytes_.size()) fail("count more items than they hold");
    return value;
  }
  std::string text() {
    const std::uint64_t size = count();
    std::string value(bytes_.substr(0, size));
    bytes_.remove_prefix(size);
    return value;
  }
  void finish() const {
    if (!bytes_.empty()) fail("go on past their end");
  }
  [[noreturn]] void fail(const std::string& problem) const {
    throw std::invalid_argument(std::string(what_) + " bytes " + problem);
  }

 private:
  std::string_view bytes_;
  std::string_view what_;
};

}  // namespace quarn_balance::detail
