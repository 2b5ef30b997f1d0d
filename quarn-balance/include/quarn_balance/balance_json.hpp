// The JSON of a balance answer, written by the command, the local server and the pictures'
// page data alike: the query's totals under their own keys, then "balance", "occurrences",
// "holders" and "groups", integers exact and doubles in their shortest round-trip form.
//
//   quarn_package::JsonWriter json(out, quarn_package::JsonLayout::Indented);
//   quarn_balance::write_balance_json(json, answer);
//   json.finish();
#pragma once

#include <string>

#include "quarn_balance/balance.hpp"
#include "quarn_package/json_writer.hpp"

namespace quarn_balance {

// Writes the whole answer as one object.
void write_balance_json(quarn_package::JsonWriter& json, const BalanceReport& answer);
// Returns the answer as `balance --format json` writes it, ending in a newline.
std::string balance_json(const BalanceReport& answer);

}  // namespace quarn_balance
