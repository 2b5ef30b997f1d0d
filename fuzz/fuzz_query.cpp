// Fuzzes query: the input bytes choose a small report and a query (every
// field, counters near the wrap, empty tiles, repeated tile numbers, duplicate
// metadata names). The result must keep every invariant of a query report,
// come out the same when the query runs again, and equal the literal model's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model.hpp"
#include "model/random_profile.hpp"
#include "quarn_profile/query.hpp"

namespace {

void require_empty(const std::string& problem, const char* what) {
  if (problem.empty()) return;
  std::fprintf(stderr, "fuzz_query: %s: %s\n", what, problem.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_model::ByteSource source({data, size});
  // The query first: its few bytes then keep their meaning when the fuzzer
  // grows or shrinks the report behind them.
  const quarn_profile::Query question = quarn_model::random_query(source);
  const quarn_package::ProfileReport report = quarn_model::random_report(source, 6, 12);

  const quarn_profile::QueryReport result = quarn_profile::query(report, question);
  require_empty(quarn_model::first_broken_invariant(report, question, result), "broken invariant");
  require_empty(quarn_model::first_difference(result, quarn_profile::query(report, question)),
                "second run differs");
  require_empty(quarn_model::first_difference(quarn_model::model_query(report, question), result),
                "differs from the model");
  return 0;
}
