/*
 * Decides which file form a profile is written in and passes its tiles to the writer for that
 * form. The constructor fills exactly one of two optional writers, and each later call goes to
 * whichever is present. Tiles are added in any number of calls, one by one or as columns, and
 * finish comes last.
 */
#include "profile_output.hpp"

#include <fmt/format.h>

#include <filesystem>

#include "choice_option.hpp"
#include "command_parts.hpp"
#include "quarn_package/profile_compact.hpp"
#include "quarn_package/profile_json.hpp"
#include "quarn_query_input/errors.hpp"

namespace quarn_cli {

namespace {

struct ProfileFormName {
  ProfileForm value;
  std::string_view option;  // --to
};

constexpr std::array<ProfileFormName, 2> profile_form_names = {{
    {ProfileForm::Json, "json"},
    {ProfileForm::Compact, "qprof"},
}};

}  // namespace

// The suffix match is exact and sees only the last extension: "run.qprof.json" and "run.QPROF"
// both give JSON, as does "-", which has no extension.
ProfileForm choose_profile_form(const std::optional<ProfileForm>& to, const std::string& output) {
  if (to) return *to;
  return std::filesystem::path(output).extension() == ".qprof" ? ProfileForm::Compact
                                                               : ProfileForm::Json;
}

void add_profile_output_options(CLI::App& command, std::string& output,
                                std::optional<ProfileForm>& to) {
  add_output_option(command, output);
  // Runs during parsing and writes through the reference, so `to` must outlive the parse. Without
  // --to it stays empty, which leaves the choice to the suffix.
  with_choices(command.add_option_function<ProfileForm>(
                   "--to", [&to](const ProfileForm& form) { to = form; },
                   "Output form, json or qprof (default: qprof for an output ending in .qprof, "
                   "json otherwise)"),
               profile_form_names)
      ->type_name("FORM");
}

struct ProfileWriter::Writers {
  std::optional<quarn_package::JsonProfileWriter> json;
  std::optional<quarn_package::CompactProfileWriter> compact;
};

ProfileWriter::ProfileWriter(ProfileForm form, std::ostream& out, std::uint64_t clock_hz)
    : writers_(std::make_unique<Writers>()) {
  if (form == ProfileForm::Json) {
    writers_->json.emplace(out, clock_hz);
  } else {
    writers_->compact.emplace(out, clock_hz);
  }
}

// Defaulted here rather than in the header, since the unique_ptr can delete Writers only where
// that type is complete.
ProfileWriter::~ProfileWriter() = default;

void ProfileWriter::add(const quarn_package::TileProfile& tile) {
  if (writers_->json) {
    writers_->json->add(tile);
  } else {
    writers_->compact->add(tile);
  }
}

void ProfileWriter::add(const quarn_package::ProfileColumns& tiles) {
  if (writers_->compact) {
    writers_->compact->add(tiles);
  } else {
    writers_->json->add(tiles);
  }
}

// Nothing in this class calls finish by itself, the defaulted destructor included, so the caller
// does it after the last tile.
void ProfileWriter::finish() {
  if (writers_->json) {
    writers_->json->finish();
  } else {
    writers_->compact->finish();
  }
}

}  // namespace quarn_cli
