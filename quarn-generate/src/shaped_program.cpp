// Programs of the shapes other than `short`: long templated names, kernels
// that differ between ranges of tiles, many phases, metadata density and the
// phase order of each tile, all drawn from the seed.
#include "shaped_program.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace quarn_generate::detail {
namespace {

// Texts are chosen by position from a seeded draw, so adding, removing or reordering entries in
// these tables changes the names that a given seed produces.
constexpr std::array<std::string_view, 5> namespaces = {
    "kern::", "ops::", "nn::impl::", "blas::", "k::"};
constexpr std::array<std::string_view, 10> verbs = {"Relu",   "Gemm",     "Softmax", "LayerNorm",
                                                    "Conv2d", "Reduce",   "Gather",  "Cast",
                                                    "Add",    "Transpose"};
constexpr std::array<std::string_view, 9> type_arguments = {
    "float", "half", "true", "false", "int8", "bf16", "128", "64", "4"};
constexpr std::array<std::string_view, 8> operation_parts = {
    "attention", "mlp", "qkv_proj", "out_proj", "norm", "residual", "embed", "xchg"};
constexpr std::array<std::string_view, 6> exchange_verbs = {"AllReduce", "Gather", "Scatter",
                                                            "Broadcast", "Copy",   "SendRecv"};
constexpr std::array<std::string_view, 3> dtypes = {"f16", "f32", "i8"};

// The list must not be empty, since the draw needs a bound of at least 1.
template <typename Texts>
std::string_view pick(Random& random, const Texts& texts) {
  return texts[random.below(texts.size())];
}

// Both ends are included. When high is not above low no random number is used up, so making two
// bounds equal also shifts every later draw of the stream. The width is computed in 64 bits so
// that the full 32-bit range does not wrap to 0.
std::uint32_t draw_between(Random& random, std::uint32_t low, std::uint32_t high) {
  if (high <= low) return low;
  return low + static_cast<std::uint32_t>(random.below(std::uint64_t{high - low} + 1));
}

// Appends pieces drawn by `piece` until the text has `length` bytes, then cuts
// it there. The number in the head keeps most names of a pool distinct.
template <typename Piece>
std::string fill_to(std::string text, std::uint32_t length, Piece piece) {
  while (text.size() < length) text.append(piece());
  // This only ever shortens. A head already longer than `length` is cut too and may lose its
  // number: at 3 bytes `kern::Relu12<` becomes `ker`, so short names can repeat within a pool.
  text.resize(length);
  return text;
}

// With index 7 and length 24, the head `kern::Relu7<` has 12 bytes, `float`, `,half` and `,true`
// bring it to 27, and the cut leaves `kern::Relu7<float,half,t`.
std::string kernel_name(Random& random, std::uint32_t index, std::uint32_t length, bool exchange) {
  std::string head(pick(random, namespaces));
  head.append(exchange ? pick(random, exchange_verbs) : pick(random, verbs));
  head.append(std::to_string(index));
  head.push_back('<');
  bool first = true;
  return fill_to(std::move(head), length, [&] {
    // `first` is captured by reference, so it keeps its state across calls although fill_to holds
    // its own copy of the lambda.
    std::string piece = first ? "" : ",";
    first = false;
    piece.append(pick(random, type_arguments));
    return piece;
  });
}

// Index 12 at length 14 can give `layer12/mlp/norm`, cut to `layer12/mlp/no`.
std::string operation_name(Random& random, std::uint32_t index, std::uint32_t length) {
  std::string head = "layer" + std::to_string(index);
  return fill_to(std::move(head), length, [&] {
    std::string piece = "/";
    piece.append(pick(random, operation_parts));
    return piece;
  });
}

std::vector<std::string> name_pool(Random& random, const ShapeOptions& shape, std::uint32_t size,
                                   bool kernels) {
  std::vector<std::string> pool;
  // A pool size of 0 still yields one name, because the steps later draw an index below the pool's
  // size.
  pool.reserve(std::max<std::uint32_t>(size, 1));
  for (std::uint32_t index = 0; index < std::max<std::uint32_t>(size, 1); ++index) {
    const std::uint32_t length = draw_between(random, shape.name_min_bytes, shape.name_max_bytes);
    // Indexes 2, 5, 8 and so on get an exchange verb. Steps of both kinds draw from the whole
    // pool, so the verb does not tell a step's kind.
    pool.push_back(kernels ? kernel_name(random, index, length, index % 3 == 2)
                           : operation_name(random, index, length));
  }
  return pool;
}

std::vector<quarn_package::ProfileMetadata> draw_metadata(Random& random, const ShapeOptions& shape,
                                                          std::uint32_t phase) {
  std::vector<quarn_package::ProfileMetadata> metadata;
  const std::uint32_t entries = draw_between(random, shape.metadata_min, shape.metadata_max);
  for (std::uint32_t entry = 0; entry < entries; ++entry) {
    // Each entry is drawn on its own, so one step can carry the same name twice.
    switch (random.below(4)) {
      case 0:
        metadata.push_back({.name = "block", .value = std::to_string(phase)});
        break;
      case 1:
        metadata.push_back({.name = "dtype", .value = std::string(pick(random, dtypes))});
        break;
      case 2:
        // Four phases share a layer: phases 8 to 11 all give 2.
        metadata.push_back({.name = "layer", .value = std::to_string(phase / 4)});
        break;
      default:
        metadata.push_back({.name = "stream", .value = std::to_string(random.below(4))});
        break;
    }
  }
  return metadata;
}

}  // namespace

ShapedProgram build_shaped_program(const ShapeOptions& shape, std::uint64_t seed) {
  // Stream 0 belongs to the program; tiles use their number plus 1, so their draws never disturb
  // it. Everything below shares this one stream, so the order of the draws is part of the result.
  Random random(stream_seed(seed, 0));
  ShapedProgram program;
  // At least one phase is needed: with none, the epoch loop in draw_shaped_tile would never place
  // a sample and never end.
  program.phases =
      std::max<std::uint32_t>(draw_between(random, shape.phases_min, shape.phases_max), 1);
  const std::vector<std::string> kernels = name_pool(random, shape, shape.kernel_pool, true);
  const std::vector<std::string> operations = name_pool(random, shape, shape.operation_pool, false);
  const std::uint32_t ranges = std::max<std::uint32_t>(shape.tile_ranges, 1);
  const std::uint32_t steps = 2 * program.phases;

  // The typical durations and the operations of the steps, shared by the ranges.
  std::vector<std::uint32_t> typical(steps);
  std::vector<std::uint32_t> operation(steps);
  for (std::uint32_t step = 0; step < steps; ++step) {
    // Even steps compute, from 400 to 89,600 cycles; odd steps exchange, from 60 to 6,720.
    typical[step] = step % 2 == 0 ? log_spread(random, 400, 8) : log_spread(random, 60, 7);
    operation[step] = static_cast<std::uint32_t>(random.below(operations.size()));
  }
  program.ranges.resize(ranges);
  for (std::vector<ProgramStep>& range : program.ranges) {
    range.reserve(steps);
    for (std::uint32_t step = 0; step < steps; ++step) {
      ProgramStep& planned = range.emplace_back();
      const bool exchange = step % 2 == 1;
      planned.step.local_index = step;
      // Step 7 is the exchange of phase 3. draw_shaped_tile relies on this layout when it finds a
      // step at twice the phase, plus 1 for the exchange.
      planned.step.phase = step / 2;
      planned.step.kind = exchange ? quarn_package::ProfileStepKind::Exchange
                                   : quarn_package::ProfileStepKind::Compute;
      const std::uint32_t op = shape.per_range_operations
                                   ? static_cast<std::uint32_t>(random.below(operations.size()))
                                   : operation[step];
      planned.step.operation = operations[op];
      // Some compute steps run no kernel, and half the exchanges.
      if (!random.chance(exchange ? 8 : 1, 16)) {
        // A step that skips this keeps its default kernel text and uses no draw for the choice.
        planned.step.kernel = kernels[random.below(kernels.size())];
      }
      planned.step.metadata = draw_metadata(random, shape, planned.step.phase);
      // Shared by all ranges, so a step has the same typical duration everywhere even where its
      // kernel differs.
      planned.typical_cycles = typical[step];
    }
  }
  return program;
}

std::size_t tile_range(const ShapedProgram& program, std::uint32_t tile, std::uint32_t tiles) {
  // Scales the tile number to a range, multiplying in 64 bits to avoid overflow. Of 1216 tiles in
  // 6 ranges, tile 202 gives 1212 / 1216 = 0 and tile 203 gives 1218 / 1216 = 1. The result is a
  // valid index only while `tile` is below `tiles`; with more ranges than tiles, some ranges go
  // unused.
  return static_cast<std::size_t>(std::uint64_t{tile} * program.ranges.size() /
                                  std::max<std::uint32_t>(tiles, 1));
}

// Called once per tile with the tile's own stream, before its counter base is drawn, so a tile
// keeps one order for all its epochs.
std::vector<std::uint32_t> phase_order(const ShapedProgram& program, const ShapeOptions& shape,
                                       Random& random) {
  std::vector<std::uint32_t> order(program.phases);
  for (std::uint32_t phase = 0; phase < program.phases; ++phase) order[phase] = phase;
  if (shape.shuffled_phases) {
    // A Fisher-Yates shuffle from the back: each place swaps with itself or an earlier one, so
    // every phase still appears exactly once.
    for (std::size_t last = order.size(); last > 1; --last) {
      std::swap(order[last - 1], order[random.below(last)]);
    }
  }
  return order;
}

}  // namespace quarn_generate::detail
