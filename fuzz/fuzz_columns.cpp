// Fuzzes the column entry: the input bytes choose a small report, a query and
// a cut of the tiles. The profile as columns, whole and as two partials of
// columns with pools of their own, must answer exactly as the records do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model/model.hpp"
#include "model/random_profile.hpp"
#include "quarn_package/profile_columns.hpp"
#include "quarn_profile/partial.hpp"
#include "quarn_profile/query.hpp"

namespace {

void require_empty(const std::string& problem, const char* what) {
  if (problem.empty()) return;
  std::fprintf(stderr, "fuzz_columns: %s: %s\n", what, problem.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quarn_model::ByteSource source({data, size});
  const quarn_profile::Query question = quarn_model::random_query(source);
  const std::uint64_t cut_choice = source.below(256);
  const quarn_package::ProfileReport report = quarn_model::random_report(source, 6, 12);

  const quarn_profile::QueryReport expected = quarn_profile::query(report, question);
  const quarn_package::ProfileColumns columns = quarn_package::to_columns(report);
  if (!(quarn_package::to_records(columns) == report)) {
    std::fprintf(stderr, "fuzz_columns: the round trip through columns changed the report\n");
    std::abort();
  }
  require_empty(quarn_model::first_difference(expected, quarn_profile::query(columns, question)),
                "columns differ from records");

  const std::size_t cut = cut_choice % (report.tiles.size() + 1);
  const std::span<const quarn_package::TileProfile> tiles(report.tiles);
  quarn_profile::PartialQuery first(question, report.clock_hz);
  quarn_profile::PartialQuery second(question, report.clock_hz);
  first.add(quarn_package::to_columns(tiles.first(cut), report.clock_hz));
  second.add(quarn_package::to_columns(tiles.subspan(cut), report.clock_hz));
  first.merge(std::move(second));
  require_empty(quarn_model::first_difference(expected, first.finish()),
                "partials of columns differ from records");
  return 0;
}
