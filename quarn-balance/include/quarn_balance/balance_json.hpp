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
#include "quarn_balance/balance_views.hpp"
#include "quarn_package/json_writer.hpp"

namespace quarn_balance {

// Writes the whole answer as one object.
void write_balance_json(quarn_package::JsonWriter& json, const BalanceReport& answer);
// Returns the answer as `balance --format json` writes it, ending in a newline.
std::string balance_json(const BalanceReport& answer);

// Returns the binned matrix as one object: "tiles", "occurrences", "tile_bins",
// "occurrence_bins" and "busy_cycles", a list per tile bin of its cells across the occurrence
// bins.
std::string busy_matrix_json(const BusyMatrix& matrix);
// Returns one occurrence as one object: its row's members as "occurrences" writes them, then
// "tiles" (every tile of T, busiest first) and "samples" (the holder's, as `query` lists them).
std::string occurrence_json(const OccurrenceTiles& occurrence,
                            const std::vector<quarn_profile::SampleRecord>& samples);

}  // namespace quarn_balance
