// File: quarn_package/profile_json.hpp
//
// Profile files: a JSON form that mirrors the profile records one to one
// (docs/profile-format.md). Reading is strict: a value that does not fit its
// field, a wrong type, a missing or unknown key, malformed JSON or invalid
// UTF-8 is refused with one message naming the source, the place and the
// problem. A written profile reads back as an identical report.
//
//   quarn_package::ProfileReport report = quarn_package::load_profile("run.json");
//   quarn_package::write_profile(std::cout, report);
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quarn_package/profile.hpp"
#include "quarn_package/profile_columns.hpp"

namespace quarn_package {

// A profile that could not be read. what() reads "<source>: <place>: <problem>",
// for example "run.json: tiles[3].samples[17].end_cycle: 4294967296 does not
// fit in an unsigned 32-bit number", or names a line and column for a syntax error.
class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that was cut while it was read: nothing is wrong with its text, and
// reading it again may succeed. what() reads "<source>: cannot read: the file
// changed while it was read".
class ProfileChanged : public ProfileError {
 public:
  using ProfileError::ProfileError;
};

// Parses the JSON text of a profile; `source` names it in error messages.
ProfileReport parse_profile(std::string_view json, std::string_view source);

// Reads and parses a profile file, a large one on two threads when the
// machine has two cores. Throws ProfileError for a file that is missing,
// unreadable, a directory, empty, not a valid profile, or cut while it is read.
ProfileReport load_profile(const std::filesystem::path& path);

// Reads a profile file as load_profile does, in any form it reads, straight into columns: each
// text stored once. Throws ProfileError with the messages of load_profile.
ProfileColumns load_profile_columns(const std::filesystem::path& path);

// Reads a whole stream (such as standard input) and parses it.
ProfileReport read_profile(std::istream& in, std::string_view source);

// Writes the profile as JSON, one sample per line. Throws std::invalid_argument,
// before writing anything, when a text is not valid UTF-8, and
// std::ios_base::failure when the stream fails.
void write_profile(std::ostream& out, const ProfileReport& report);

// Writes a profile as JSON a tile at a time, the very text that write_profile
// writes, without the whole profile in memory.
class JsonProfileWriter {
 public:
  JsonProfileWriter(std::ostream& out, std::uint64_t clock_hz);
  JsonProfileWriter(const JsonProfileWriter&) = delete;
  JsonProfileWriter& operator=(const JsonProfileWriter&) = delete;
  ~JsonProfileWriter();

  // Writes the next tile. Throws std::invalid_argument, before any of the
  // tile is written, when one of its texts is not valid UTF-8, and
  // std::ios_base::failure when the stream fails.
  void add(const TileProfile& tile);
  // Writes the tiles of `tiles` in order, from the columns themselves: the very text that
  // add() writes for their records. Throws as add() does, each tile checked before any of it
  // is written.
  void add(const ProfileColumns& tiles);
  // Closes the document and writes out what is buffered.
  void finish();

 private:
  friend void write_profile(std::ostream& out, const ProfileReport& report);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quarn_package
