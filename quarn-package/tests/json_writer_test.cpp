#include "json_writer.hpp"

#include <catch2/catch.hpp>
#include <cstdint>
#include <sstream>
#include <string>

namespace {

using quarn_package::detail::JsonWriter;

TEST_CASE("the writer nests containers to any depth") {
  // Deeper than any fixed table of open containers would hold.
  constexpr int depth = 100;
  std::ostringstream out;
  JsonWriter json(out, 0);  // all on one line
  for (int level = 0; level < depth; ++level) {
    json.begin_array();
    json.value(std::uint64_t{1});
    if (level % 2 == 0) {
      json.begin_object();
      json.key("k");
      json.value("v");
      json.end_object();
    }
  }
  for (int level = 0; level < depth; ++level) json.end_array();
  json.finish();

  std::string expected;
  for (int level = 0; level < depth; ++level) {
    if (level > 0) expected += ",";
    expected += "[1";
    if (level % 2 == 0) expected += ",{\"k\":\"v\"}";
  }
  expected += std::string(depth, ']');
  CHECK(out.str() == expected + "\n");
}

}  // namespace
