// The engine against the literal model on small profiles of each of the
// generator's shapes: long templated names, kernels per range of tiles, a
// phase order per tile.
#include <catch2/catch.hpp>

#include "model/model.hpp"
#include "quarn_generate/generate.hpp"
#include "quarn_profile/query.hpp"

namespace {

TEST_CASE("query agrees with the literal model on the generator's shapes") {
  using quarn_profile::GroupBy;
  for (const char* shape : {"short", "realistic", "adversarial"}) {
    const quarn_package::ProfileReport report =
        quarn_generate::generate_profile({.tiles = 60,
                                          .samples_per_tile = 1100,
                                          .seed = 3,
                                          .shape = *quarn_generate::named_shape(shape)});
    for (const GroupBy group_by :
         {GroupBy::Kernel, GroupBy::Operation, GroupBy::Phase, GroupBy::Tile}) {
      const quarn_profile::Query question{.group_by = group_by, .sample_limit = 50};
      INFO(shape << ", grouped by " << static_cast<int>(group_by));
      REQUIRE(quarn_model::first_difference(quarn_model::model_query(report, question),
                                            quarn_profile::query(report, question)) == "");
    }
  }
}

}  // namespace
