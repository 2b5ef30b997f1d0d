// `quarn-profile generate`: write a synthetic profile, for demos and tests.
#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "choice_option.hpp"
#include "command_parts.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "profile_output.hpp"
#include "quarn_answers/names.hpp"
#include "quarn_generate/generate.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_query_input/numbers.hpp"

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

enum class Shape { Short, Realistic, Adversarial };

// The numbers stay as text until the command runs, so that parse_count checks them and can name
// the option at fault. The defaults are repeated in the help texts below, and a change here must
// be made there too.
struct GenerateArguments {
  std::string tiles = "64";
  std::string samples_per_tile = "1000";
  std::string seed = "1";
  std::string clock_hz = "1330000000";
  Shape shape = Shape::Short;
  std::string output;
  // Empty unless a form was asked for. It is then passed on with the output path to choose the
  // form.
  std::optional<ProfileForm> to;
};

struct ShapeName {
  Shape value;
  std::string_view option;  // --shape, and the generator's name of the shape
};

// One table serves both directions: the parser turns an option word into a Shape, and run_generate
// turns the Shape back into the word that the generator looks up.
constexpr std::array<ShapeName, 3> shape_names = {{
    {Shape::Short, "short"},
    {Shape::Realistic, "realistic"},
    {Shape::Adversarial, "adversarial"},
}};

// Checks the numbers and settles the form before the output is opened, so a bad option leaves no
// partly written profile.
void run_generate(const GenerateArguments& arguments) {
  constexpr std::uint64_t largest = std::numeric_limits<std::uint64_t>::max();
  // The tile count is limited to 4294967295 before the cast, so the cast cannot drop any bits. The
  // other counts may use the full 64-bit range. The shape lookup is dereferenced without a test,
  // so each word in shape_names must be one that the generator knows.
  const quarn_generate::GenerateOptions options{
      .tiles = static_cast<std::uint32_t>(quarn_query_input::parse_count(
          "--tiles", arguments.tiles, std::numeric_limits<std::uint32_t>::max())),
      .samples_per_tile =
          quarn_query_input::parse_count("--samples-per-tile", arguments.samples_per_tile, largest),
      .seed = quarn_query_input::parse_count("--seed", arguments.seed, largest),
      .clock_hz = quarn_query_input::parse_count("--clock-hz", arguments.clock_hz, largest),
      .shape = *quarn_generate::named_shape(
          quarn_answers::names_of(shape_names, arguments.shape).option),
  };
  const ProfileForm form = choose_profile_form(arguments.to, arguments.output);
  // Tile by tile into the writer: memory does not grow with the profile.
  write_output(arguments.output, [&](std::ostream& out) {
    // The writer gets the clock rate at construction, ahead of the first tile, and writes into a
    // stream that exists only during this callback.
    ProfileWriter writer(form, out, options.clock_hz);
    // Both branches draw from the same options and hand each tile to the same writer. They differ
    // in the type of tile, which picks the overload of add.
    if (form == ProfileForm::Compact) {
      // The compact form takes the tiles as columns, drawn without records.
      quarn_generate::generate_tile_columns(
          options, [&](const quarn_package::ProfileColumns& tile) { writer.add(tile); });
    } else {
      quarn_generate::generate_tiles(
          options, [&](const quarn_package::TileProfile& tile) { writer.add(tile); });
    }
    // Must follow the last tile and stay inside the callback, while the stream is still there to
    // take what the writer has left to write.
    writer.finish();
  });
}

}  // namespace

// Options are bound to the fields of a shared object, because parsing happens after this function
// has returned. An option that is not given leaves its field at the default.
void add_generate_command(CLI::App& app) {
  auto arguments = std::make_shared<GenerateArguments>();
  CLI::App* command = &add_command(
      app, "generate", "Write a synthetic profile with a realistic rhythm", generate_examples);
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
  // The words offered come from shape_names, so a shape added to that table is accepted here
  // without another change, though this help text lists them by hand.
  with_choices(command->add_option(
                   "--shape", arguments->shape,
                   "How the steps are drawn: short, realistic or adversarial (default short)"),
               shape_names)
      ->type_name("NAME");
  add_profile_output_options(*command, arguments->output, arguments->to);
  command->callback([arguments] { run_generate(*arguments); });
}

}  // namespace quarn_cli
