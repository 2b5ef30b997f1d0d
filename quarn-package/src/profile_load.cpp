// The reading entry points: each gathers the whole input into one padded
// buffer and hands it to the reader.
#include <istream>

#include "padded_input.hpp"
#include "profile_reader.hpp"
#include "quarn_package/profile_json.hpp"

namespace quarn_package {

ProfileReport parse_profile(std::string_view json, std::string_view source) {
  return detail::parse_padded(detail::copy_text(json), source);
}

ProfileReport load_profile(const std::filesystem::path& path) {
  const std::string source = path.string();
  return detail::parse_padded(detail::read_file(path, source), source);
}

ProfileReport read_profile(std::istream& in, std::string_view source) {
  return detail::parse_padded(detail::read_stream(in, source), source);
}

}  // namespace quarn_package
