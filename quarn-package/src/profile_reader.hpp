// The profile reader: the direct reader for valid profiles, and the general
// one, which walks a JSON document with the parser's on-demand API, for the
// rest and for the message that names their fault.
#pragma once

#include <string_view>

#include "padded_input.hpp"
#include "quarn_package/profile.hpp"

namespace quarn_package::detail {

// Parses a whole profile document. Throws ProfileError naming `source`, the
// place and the problem for anything that is not a valid profile.
ProfileReport parse_padded(const PaddedInput& input, std::string_view source);

// Parses a whole profile document with the general reader alone; tests
// compare the direct reader with it.
ProfileReport parse_padded_in_general(const PaddedInput& input, std::string_view source);

}  // namespace quarn_package::detail
