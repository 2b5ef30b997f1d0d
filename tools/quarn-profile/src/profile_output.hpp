// Writing a profile a tile at a time in either file form: JSON, or the
// compact form (.qprof), chosen by --to or by the output's suffix.
#pragma once

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"

namespace quarn_cli {

enum class ProfileForm { Json, Compact };

// The form `to` names when it is given, else the one of the output's suffix
// (".json" or ".qprof"); standard output, and a file with another suffix,
// get JSON.
ProfileForm choose_profile_form(const std::optional<ProfileForm>& to, const std::string& output);

// Adds the options that say where a profile goes: -o FILE and --to FORM
// (json or qprof).
void add_profile_output_options(CLI::App& command, std::string& output,
                                std::optional<ProfileForm>& to);

// Writes tiles in one form to a stream.
class ProfileWriter {
 public:
  ProfileWriter(ProfileForm form, std::ostream& out, std::uint64_t clock_hz);
  ProfileWriter(const ProfileWriter&) = delete;
  ProfileWriter& operator=(const ProfileWriter&) = delete;
  ~ProfileWriter();
  void add(const quarn_package::TileProfile& tile);
  // Adds every tile of `tiles`: the compact form writes them from the columns themselves.
  void add(const quarn_package::ProfileColumns& tiles);
  void finish();

 private:
  struct Writers;
  std::unique_ptr<Writers> writers_;
};

}  // namespace quarn_cli
