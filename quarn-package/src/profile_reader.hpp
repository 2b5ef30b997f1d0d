// The profile reader: walks a JSON document once with the parser's
// on-demand API and fills the records as it goes.
#pragma once

#include <string_view>

#include "padded_input.hpp"
#include "quarn_package/profile.hpp"

namespace quarn_package::detail {

// Parses a whole profile document. Throws ProfileError naming `source`, the
// place and the problem for anything that is not a valid profile.
ProfileReport parse_padded(const PaddedInput& input, std::string_view source);

}  // namespace quarn_package::detail
