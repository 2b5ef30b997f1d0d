// `quarn-profile convert`: one profile from either file form into either, streaming.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "command_parts.hpp"
#include "commands.hpp"
#include "output.hpp"
#include "profile_output.hpp"
#include "quarn_query_input/errors.hpp"
#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_cli {
namespace {

constexpr const char* convert_examples = R"(
Examples:
  quarn-profile convert run.json -o run.qprof
      the compact form: about a twentieth of the size, and read many times faster
  quarn-profile convert run.qprof -o run.json
      back to JSON, byte for byte what JSON to JSON gives
  quarn-profile convert run.json.zst -o run.json
      a compressed JSON profile, decompressed
  quarn-profile convert part1.json part2.qprof --to qprof -o whole.qprof
      several files as one profile, their tiles in this order
)";

struct ConvertArguments {
  std::vector<std::string> profiles;
  std::string output;
  // Empty when no form was asked for; choose_profile_form then has only the output name to go by.
  std::optional<ProfileForm> to;
};

// Writes every tile handed to it, in order, in the form the reader holds it: the profile is
// read on one thread.
class WrittenRun final : public quarn_package::TileRun {
 public:
  explicit WrittenRun(ProfileWriter& writer) : writer_(writer) {}
  void add(std::span<quarn_package::TileProfile> tiles) override {
    for (const quarn_package::TileProfile& tile : tiles) writer_.add(tile);
  }
  void add_columns(const quarn_package::ProfileColumns& tiles) override { writer_.add(tiles); }
  bool takes_columns() const noexcept override { return true; }

 private:
  // Borrowed, so the writer must outlive the run. run_convert declares the writer before the run,
  // which destroys them in the right order.
  ProfileWriter& writer_;
};

void run_convert(const ConvertArguments& arguments) {
  // Chosen before write_output is called, so a choice that throws leaves the output untouched.
  const ProfileForm form = choose_profile_form(arguments.to, arguments.output);
  write_output(arguments.output, [&](std::ostream& out) {
    // Both start empty because ProfileWriter needs the clock rate at construction, and that is
    // known only once read_inputs calls back with it.
    std::optional<ProfileWriter> writer;
    std::optional<WrittenRun> run;
    // The 1 keeps the reading on one thread. WrittenRun relies on that: it passes tiles on in the
    // order they arrive and takes no lock.
    quarn_query_input::read_inputs(arguments.profiles, 1,
                                   [&](std::uint64_t clock_hz) -> quarn_package::TileRun& {
                                     // The first call creates the writer with its clock rate; a
                                     // later call gets the same run back, so the tiles of several
                                     // files go into one profile instead of starting a new one.
                                     if (!writer) {
                                       writer.emplace(form, out, clock_hz);
                                       run.emplace(*writer);
                                     }
                                     return *run;
                                   });
    // Called once, after the last input, since more tiles may arrive until read_inputs returns. It
    // needs the callback above to have run at least once, as the writer is empty before that.
    writer->finish();
  });
}

}  // namespace

void add_convert_command(CLI::App& app) {
  // Shared because the options and the callback use these fields during parsing, after this
  // function has returned; the callback's copy of the pointer keeps them alive.
  auto arguments = std::make_shared<ConvertArguments>();
  CLI::App* command =
      &add_command(app, "convert", "Convert a profile between JSON and the compact form (.qprof)",
                   convert_examples);
  add_profiles_argument(*command, arguments->profiles,
                        "Profile files (JSON, gzip or zstd JSON, or compact), read as one profile "
                        "with their tiles in this order; - reads standard input");
  add_profile_output_options(*command, arguments->output, arguments->to);
  command->callback([arguments] { run_convert(*arguments); });
}

}  // namespace quarn_cli
