// The epoch program: kernel, operation and metadata texts are kept short so
// that they fit in std::string's inline buffer, which keeps copying a step
// into every sample cheap (one allocation, for the metadata list).
#include "program.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <string>
#include <string_view>

namespace quarn_generate::detail {
namespace {

constexpr std::uint32_t phases_per_epoch = 64;
constexpr std::uint32_t phases_per_layer = 4;

constexpr std::array<std::string_view, 8> compute_verbs = {"matmul", "conv",   "softmax", "norm",
                                                           "gelu",   "reduce", "add",     "scale"};
constexpr std::array<std::string_view, 5> compute_shapes = {"_f16", "_f32", "_i8", "_t", "_v4"};
constexpr std::array<std::string_view, 6> exchange_kernels = {"all_reduce", "gather", "scatter",
                                                              "broadcast",  "copy",   "send_recv"};
constexpr std::array<std::string_view, 4> layer_parts = {"attn", "mlp", "norm", "proj"};
constexpr std::array<std::string_view, 3> dtypes = {"f16", "f32", "i8"};

template <typename Texts>
std::string_view pick(Random& random, const Texts& texts) {
  return texts[random.below(texts.size())];
}

std::vector<quarn_package::ProfileMetadata> draw_metadata(Random& random, std::uint32_t phase) {
  std::vector<quarn_package::ProfileMetadata> metadata;
  metadata.push_back({.name = "block", .value = std::to_string(phase)});
  const std::uint64_t extra = random.below(3);
  if (extra >= 1) metadata.push_back({.name = "dtype", .value = std::string(pick(random, dtypes))});
  if (extra >= 2)
    metadata.push_back({.name = "layer", .value = std::to_string(phase / phases_per_layer)});
  return metadata;
}

}  // namespace

std::uint32_t log_spread(Random& random, std::uint32_t low, std::uint32_t octaves) {
  const auto quarter = static_cast<std::uint32_t>(random.below(octaves * 4));
  return (low << (quarter / 4)) * (4 + quarter % 4) / 4;
}

std::vector<ProgramStep> build_program(std::uint64_t seed) {
  Random random(stream_seed(seed, 0));

  // Tens of distinct kernels, drawn once per program so every seed gets its own mix.
  std::array<std::string, 40> compute_kernels;
  for (std::size_t index = 0; index < compute_kernels.size(); ++index) {
    compute_kernels[index] = compute_verbs[index % compute_verbs.size()];
    compute_kernels[index].append(compute_shapes[index / compute_verbs.size()]);
  }

  std::vector<ProgramStep> program;
  program.reserve(2 * phases_per_epoch);
  for (std::uint32_t phase = 0; phase < phases_per_epoch; ++phase) {
    std::string layer = std::to_string(phase / phases_per_layer);
    layer.insert(layer.begin(), 'L');
    layer.push_back('/');
    const std::string_view part = layer_parts[phase % phases_per_layer];

    ProgramStep compute;
    compute.step.phase = phase;
    compute.step.kind = quarn_package::ProfileStepKind::Compute;
    compute.step.operation = layer;
    compute.step.operation.append(part);
    // A few compute steps run code outside any kernel.
    if (!random.chance(1, 16))
      compute.step.kernel = compute_kernels[random.below(compute_kernels.size())];
    compute.step.metadata = draw_metadata(random, phase);
    compute.typical_cycles = log_spread(random, 400, 8);

    ProgramStep exchange;
    exchange.step.phase = phase;
    exchange.step.kind = quarn_package::ProfileStepKind::Exchange;
    exchange.step.operation = compute.step.operation;
    exchange.step.operation.append("/xchg");
    // Most exchanges are plain data movement with no kernel of their own.
    if (random.chance(1, 3)) exchange.step.kernel = std::string(pick(random, exchange_kernels));
    exchange.step.metadata = draw_metadata(random, phase);
    exchange.typical_cycles = log_spread(random, 60, 7);

    compute.step.local_index = static_cast<std::uint32_t>(program.size());
    program.push_back(std::move(compute));
    exchange.step.local_index = static_cast<std::uint32_t>(program.size());
    program.push_back(std::move(exchange));
  }
  return program;
}

std::uint32_t draw_duration(Random& random, std::uint32_t typical_cycles,
                            std::uint32_t tail_octaves) {
  const std::uint64_t bits = random.next();
  // Jitter of -8% to +8% from the low 16 bits.
  const std::uint64_t jittered =
      std::uint64_t{typical_cycles} * (1000 - 80 + (bits & 0xffffU) % 161) / 1000;
  // The long tail from the high bits: a run of k zero bits has probability
  // 2^-(k+1), so about one sample in 32 is at least twice as slow, one in 64
  // four times, and so on up to 2^tail_octaves times: a power-law tail.
  const std::uint32_t octaves = std::min<std::uint32_t>(tail_octaves, 40);
  const int zeros = std::countr_zero((bits >> 16U) | (std::uint64_t{1} << (octaves + 4)));
  const int slowdown = zeros > 4 ? zeros - 4 : 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(jittered << slowdown, UINT32_MAX));
}

}  // namespace quarn_generate::detail
