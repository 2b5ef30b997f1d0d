// Fuzzes the decoding of partial queries. The input is read twice: whole, as
// the bytes from_bytes is given, which must be refused with
// std::invalid_argument or decode; and as the body of an encoding, past the
// checksum that would turn nearly every altered input away at the door. A
// body that decodes must encode back to the same bytes, finish, take more
// tiles and merge like any partial.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "model/model.hpp"
#include "model/random_profile.hpp"
#include "partial_state.hpp"
#include "quarn_profile/partial.hpp"

namespace {

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz_partial: %s\n", what);
  std::abort();
}

void exercise(const std::string& encoding) {
  using quarn_profile::PartialQuery;
  const PartialQuery decoded = PartialQuery::from_bytes(encoding);
  require(decoded.to_bytes() == encoding, "a decoded partial encodes to other bytes");
  const quarn_profile::QueryReport answer = decoded.finish();
  require(answer.samples.size() <= answer.matched_sample_count, "more samples listed than matched");
  require(quarn_model::first_difference(answer, decoded.finish()).empty(),
          "finish is not repeatable");

  // More tiles after the decoded ones.
  quarn_model::SeededSource source(encoding.size());
  const quarn_package::ProfileReport more = quarn_model::random_report(source, 3, 4);
  PartialQuery added = PartialQuery::from_bytes(encoding);
  added.add(more.tiles);
  require(added.finish().tile_count == answer.tile_count + more.tiles.size(),
          "added tiles not counted");

  // A partial followed by a copy of itself: every count doubles. (A decoded
  // group may claim billions of samples, whose durations a merge that stops
  // counting them would have to list one by one.)
  if (answer.matched_sample_count > 1'000'000) return;
  PartialQuery doubled = PartialQuery::from_bytes(encoding);
  doubled.merge(PartialQuery::from_bytes(encoding));
  const quarn_profile::QueryReport twice = doubled.finish();
  require(twice.matched_sample_count == 2 * answer.matched_sample_count,
          "merged counts do not add");
  require(twice.profile_span_cycles == answer.profile_span_cycles, "merged span differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    exercise(std::string(bytes));
  } catch (const std::invalid_argument&) {
  }
  try {
    const auto state = quarn_profile::detail::decode_state_body(bytes);
    const std::string encoding = quarn_profile::detail::encode_state(*state);
    exercise(encoding);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
