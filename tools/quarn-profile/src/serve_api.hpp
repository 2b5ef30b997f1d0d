// The answers of `quarn-profile serve`'s API, apart from HTTP: a profile held
// in memory as columns (and optionally a second one to compare with), asked
// with the parameters of a request. Each answer is a status and a JSON body;
// the same question gets exactly the JSON that `query --format json` (or
// `diff --format json`) prints. Answering reads the profiles only, so any
// number of threads may answer at once.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quarn_package/profile_columns.hpp"

namespace quarn_cli {

// A request's query parameters in their order, decoded; a name may repeat.
using ApiParameters = std::vector<std::pair<std::string, std::string>>;

struct ApiAnswer {
  int status = 200;
  std::string body;  // JSON: the answer, or {"error": "..."}
};

// A profile loaded for serving: its columns and the name that messages use.
struct ServedProfile {
  quarn_package::ProfileColumns columns;
  std::string source;  // the first file's name, as `query` names it
  std::string display_name;
};

class ServedProfiles {
 public:
  ServedProfiles(ServedProfile profile, std::optional<ServedProfile> base);

  // GET /api/query: the parameters are quarn.query's keywords ("meta" is
  // taken for "metadata"); 400 naming a parameter that is unknown, given
  // twice or malformed.
  ApiAnswer query(const ApiParameters& parameters) const;

  // GET /api/diff: the base profile's answer and this one's lined up, as
  // `diff BASE PROFILE --format json`; 404 without a base profile.
  ApiAnswer diff(const ApiParameters& parameters) const;

  // GET /api/profile: the totals and the names the page's choosers offer.
  const std::string& profile() const { return profile_json_; }

 private:
  ServedProfile profile_;
  std::optional<ServedProfile> base_;
  std::string profile_json_;
};

// The body of a 400 (or other failure) answer: {"error": MESSAGE}.
std::string error_json(const std::string& message);

}  // namespace quarn_cli
