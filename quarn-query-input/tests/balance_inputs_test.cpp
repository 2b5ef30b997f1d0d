// The balance of files read on several threads, twice: the same answer as the library's over
// the whole profile in memory, whichever chunks the index lets the readings skip. scripts/tsan.sh
// runs it under ThreadSanitizer.
#include "quarn_query_input/balance_inputs.hpp"

#include <unistd.h>

#include <catch2/catch.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quarn_generate/generate.hpp"
#include "quarn_package/profile_compact.hpp"

namespace {

// A file of the compact form in a directory of its own, removed with it.
class CompactFile {
 public:
  explicit CompactFile(const quarn_package::ProfileReport& report) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "quarn-balance-XXXXXX").string();
    REQUIRE(mkdtemp(pattern.data()) != nullptr);
    directory_ = pattern;
    path_ = (directory_ / "profile.qprof").string();
    std::ofstream out(path_, std::ios::binary);
    // A chunk per tile or two, so that the threads share the chunks and the index can rule
    // some out.
    quarn_package::write_compact_profile(out, report, {.chunk_samples = 300});
  }
  CompactFile(const CompactFile&) = delete;
  CompactFile& operator=(const CompactFile&) = delete;
  ~CompactFile() { std::filesystem::remove_all(directory_); }
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path directory_;
  std::string path_;
};

}  // namespace

TEST_CASE("files read on several threads give the balance of the whole profile") {
  const quarn_package::ProfileReport report =
      quarn_generate::generate_profile({.tiles = 24, .samples_per_tile = 300, .seed = 11});
  const CompactFile file(report);
  std::vector<quarn_balance::BalanceQuestion> questions(4);
  questions[1].query.kind = quarn_profile::StepKind::Compute;
  questions[1].query.group_by = quarn_profile::GroupBy::Operation;
  // Tiles that the index rules out count in T all the same.
  questions[2].query.tile_ranges = {{.first = 3, .last = 9}, {.first = 20, .last = 40}};
  questions[3].query.kernel = "no such kernel";
  for (const quarn_balance::BalanceQuestion& question : questions) {
    const quarn_balance::BalanceReport expected = quarn_balance::balance(report, question);
    for (const unsigned jobs : {1U, 2U, 4U}) {
      INFO("jobs " << jobs);
      const quarn_balance::BalanceReport answer = quarn_query_input::balance_inputs(
          {file.path(), file.path()}, jobs, [&](std::uint64_t) { return question; });
      // The file twice is one profile of every tile twice: its figures, not its holders, double.
      quarn_package::ProfileReport twice = report;
      twice.tiles.insert(twice.tiles.end(), report.tiles.begin(), report.tiles.end());
      CHECK(answer == quarn_balance::balance(twice, question));
      CHECK(quarn_query_input::balance_inputs({file.path()}, jobs,
                                              [&](std::uint64_t) { return question; }) == expected);
    }
  }
}
