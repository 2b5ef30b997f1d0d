// GCC 12 at -O3 warns of a null std::function inside CLI::Option::transform,
// where CLI11 moves the check into its list; the only call is here, so the
// warning is off for this file alone.
#pragma GCC diagnostic ignored "-Wnull-dereference"

#include "choice_option.hpp"

#include <utility>

namespace quarn_cli {

CLI::Option* add_transform(CLI::Option* option, CLI::Validator check) {
  return option->transform(std::move(check));
}

}  // namespace quarn_cli
