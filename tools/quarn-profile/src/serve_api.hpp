// The answers of `quarn-profile serve`'s API, apart from HTTP: a profile held
// in memory as columns (and optionally a second one to compare with), asked
// with the parameters of a request. Each answer is a status and a JSON body;
// the same question gets exactly the JSON that `query --format json` (or
// `diff --format json`) prints. Answering reads the profiles only, so any
// number of threads may answer at once.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn_balance/balance.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/query.hpp"

namespace quarn_cli {

// A request's query parameters in their order, decoded; a name may repeat.
using ApiParameters = std::vector<std::pair<std::string, std::string>>;

struct ApiAnswer {
  int status = 200;
  std::string body;  // JSON: the answer, or {"error": "..."}
};

// A profile loaded for serving: its tiles as the runs of columns that the
// reading threads filled, in order, and the name that messages use.
struct ServedProfile {
  std::vector<quarn_package::ProfileColumns> runs;  // at least one
  std::string source;                               // the first file's name, as `query` names it
  std::string display_name;

  std::uint64_t clock_hz() const { return runs.front().clock_hz(); }
  // The answer to `question`: the runs folded into partial queries on up to
  // `threads` threads, merged in tile order; the same answer, bit for bit,
  // as one query over every tile.
  quarn_profile::QueryReport answer(const quarn_profile::Query& question, unsigned threads) const;
};

class ServedProfiles {
 public:
  // Each answer uses up to `threads` threads of its own.
  ServedProfiles(ServedProfile profile, std::optional<ServedProfile> base, unsigned threads);

  // GET /api/query: the parameters are quarn.query's keywords ("meta" is
  // taken for "metadata"); 400 naming a parameter that is unknown, given
  // twice or malformed.
  ApiAnswer query(const ApiParameters& parameters) const;

  // GET /api/diff: the base profile's answer and this one's lined up, as
  // `diff BASE PROFILE --format json`; 404 without a base profile.
  ApiAnswer diff(const ApiParameters& parameters) const;

  // GET /api/balance: the parameters of /api/query but the listing's, sort_by taking the
  // balance's words; the JSON of `balance --format json`.
  ApiAnswer balance(const ApiParameters& parameters) const;
  // GET /api/balance/matrix: the balance's parameters and tile_bins, occurrence_bins (default
  // 256 and 1024, each at most 4096, at most 2^20 cells): each tile's busy cycles in each
  // occurrence summed into bins, for the heat map.
  ApiAnswer balance_matrix(const ApiParameters& parameters) const;
  // GET /api/balance/occurrence: the balance's parameters and phase, epoch (required) and
  // sample_limit (default 20): the occurrence's row, every tile's busy cycles in it and the
  // holder's longest samples; 404 when no matching sample lies in it.
  ApiAnswer balance_occurrence(const ApiParameters& parameters) const;
  // GET /api/profile: the totals and the names the page's choosers offer.
  const std::string& profile() const { return profile_json_; }

 private:
  // Takes a parameter of the route's own, returning false for one it does not know.
  using RouteParameter = std::function<bool(const std::string&, const std::string&)>;
  // The balance's question from the parameters, those of the route aside (named by
  // `route_words` in the message for an unknown one); throws UsageError.
  quarn_balance::BalanceQuestion balance_question(const ApiParameters& parameters,
                                                  std::string_view route_words,
                                                  const RouteParameter& route_parameter) const;
  // The first round of the balance over every run, on up to threads_ threads. The Balance
  // view asks for the balance and its matrix at once, for the same question: the last tally
  // made is kept, and a request for the same question while it is being made waits for it
  // rather than making it again.
  std::shared_ptr<const quarn_balance::BusyTally> busy_tally(
      const quarn_profile::Query& query) const;

  ServedProfile profile_;
  std::optional<ServedProfile> base_;
  unsigned threads_;
  std::string profile_json_;
  // The last tally asked for: one, of the order of occurrences x tiles.
  struct KeptTally {
    quarn_profile::Query query;
    std::uint64_t made = 0;  // which request made it, to forget only a failed one
    std::shared_future<std::shared_ptr<const quarn_balance::BusyTally>> tally;
  };
  mutable std::mutex kept_mutex_;
  mutable std::optional<KeptTally> kept_tally_;
  mutable std::uint64_t tallies_made_ = 0;
};

// The body of a 400 (or other failure) answer: {"error": MESSAGE}.
std::string error_json(const std::string& message);

}  // namespace quarn_cli
