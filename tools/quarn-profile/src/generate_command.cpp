// `quarn-profile generate`: write a synthetic profile, for demos and tests.
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "commands.hpp"
#include "output.hpp"
#include "profile_output.hpp"
#include "quarn_cli/choices.hpp"
#include "quarn_cli/numbers.hpp"
#include "quarn_generate/generate.hpp"
#include "quarn_package/profile_json.hpp"

namespace quarn_cli {
namespace {

constexpr const char* generate_examples = R"(
Examples:
  quarn-profile generate -o run.json
      64 tiles of 1000 samples each
  quarn-profile generate --tiles 1216 --samples-per-tile 100 --seed 7 -o big.json
      another shape; the same seed always gives the same profile
  quarn-profile generate --tiles 1216 --samples-per-tile 82237 -o big.qprof
      100 million samples in the compact form, written as they are drawn
  quarn-profile generate --tiles 4 --samples-per-tile 50 | quarn-profile query -
      a small profile, queried straight away
  quarn-profile generate --shape realistic --tiles 1200 --samples-per-tile 8000 -o real.json
      long templated kernel names that differ between ranges of tiles, 250 to 400
      phases per epoch, 0 to 3 metadata entries per step
)";

struct GenerateArguments {
  std::string tiles = "64";
  std::string samples_per_tile = "1000";
  std::string seed = "1";
  std::string clock_hz = "1330000000";
  std::string shape = "short";
  std::string output;
  std::optional<std::string> to;
};

const Choices<quarn_generate::ShapeOptions, 3> shapes = {{
    {"short", *quarn_generate::named_shape("short")},
    {"realistic", *quarn_generate::named_shape("realistic")},
    {"adversarial", *quarn_generate::named_shape("adversarial")},
}};

void run_generate(const GenerateArguments& arguments) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  const quarn_generate::GenerateOptions options{
      .tiles = static_cast<std::uint32_t>(
          parse_count("--tiles", arguments.tiles, std::numeric_limits<std::uint32_t>::max())),
      .samples_per_tile = parse_count("--samples-per-tile", arguments.samples_per_tile, largest),
      .seed = parse_count("--seed", arguments.seed, largest),
      .clock_hz = parse_count("--clock-hz", arguments.clock_hz, largest),
      .shape = choose("--shape", arguments.shape, shapes),
  };
  const ProfileForm form = choose_profile_form(arguments.to, arguments.output);
  // Tile by tile into the writer: memory does not grow with the profile.
  write_output(arguments.output, [&](std::ostream& out) {
    ProfileWriter writer(form, out, options.clock_hz);
    quarn_generate::generate_tiles(
        options, [&](const quarn_package::TileProfile& tile) { writer.add(tile); });
    writer.finish();
  });
}

}  // namespace

void add_generate_command(CLI::App& app) {
  auto arguments = std::make_shared<GenerateArguments>();
  CLI::App* command =
      app.add_subcommand("generate", "Write a synthetic profile with a realistic rhythm");
  command->footer(generate_examples);
  command->add_option("--tiles", arguments->tiles, "Number of tiles (default 64)")->type_name("N");
  command
      ->add_option("--samples-per-tile", arguments->samples_per_tile,
                   "Samples on every tile (default 1000)")
      ->type_name("N");
  command
      ->add_option("--seed", arguments->seed,
                   "Seed; the same seed gives the same profile (default 1)")
      ->type_name("N");
  command
      ->add_option("--clock-hz", arguments->clock_hz,
                   "Clock rate written into the profile, in Hz (default 1330000000)")
      ->type_name("HZ");
  command
      ->add_option("--shape", arguments->shape,
                   "How the steps are drawn: short, realistic or adversarial (default short)")
      ->type_name("NAME");
  add_profile_output_options(*command, arguments->output, arguments->to);
  command->callback([arguments] { run_generate(*arguments); });
}

}  // namespace quarn_cli
