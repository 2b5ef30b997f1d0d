// The reading of a whole input: the first range on the calling thread, which
// reads the document around the tile array, and the later ranges of the
// tile array, split at tile starts, each on a thread of its own. The first
// range stops at the start of the second, and when it gets there the ranges
// are joined in order: each one that reached the next range's start hands on
// to it; one that ended the tile array instead, or found a fault, is the
// last that counts.
#include "stream_reader.hpp"

#include <algorithm>
#include <exception>
#include <latch>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "compact_reader.hpp"
#include "decompress_source.hpp"
#include "profile_parser.hpp"
#include "tile_starts.hpp"

namespace quarn_package::detail {
namespace {

// A later range of the tile array and the thread that reads it.
struct Range {
  Range(std::unique_ptr<ProfileParser> range_parser, std::uint64_t range_start,
        std::size_t batch_samples)
      : parser(std::move(range_parser)), start(range_start), batch(batch_samples) {}

  enum class Outcome { Read, Fault, Cancelled, Failed };

  std::unique_ptr<ProfileParser> parser;
  std::uint64_t start;
  std::uint64_t stop = kNoStop;
  TileBatch batch;
  Outcome outcome = Outcome::Cancelled;
  TilesEnd end = TilesEnd::AfterArray;
  std::uint64_t end_offset = 0;
  TextPosition end_position;  // from the range's start
  std::exception_ptr error;   // what the run or the input threw
};

// Thrown out of the document reader when a later range holds the first fault.
struct FaultInLaterRange {};

class Reading final : public ProfileParser::TilesReader {
 public:
  Reading(const PositionalInput* positional, std::unique_ptr<ByteSource> in_order,
          std::string_view source, const StreamOptions& options, const OpenRun& open_run,
          const ReadTuning& tuning)
      : positional_(positional),
        source_(source),
        options_(options),
        open_run_(open_run),
        tuning_(tuning),
        main_(std::move(in_order), 0, tuning.block_size, signals_, 0),
        batch_(options.batch_samples) {}

  Reading(const Reading&) = delete;
  Reading& operator=(const Reading&) = delete;
  ~Reading() { stop_threads(); }

  StreamedProfile read() {
    try {
      main_.read_document(*this);
    } catch (const FaultFound&) {
      stop_threads();
      rethrow_thread_error();
      throw ProfileError(
          describe_fault(main_.fault(), main_.window(), positional_, {}, 0, source_));
    } catch (const FaultInLaterRange&) {
      Range& range = *ranges_[fault_range_];
      throw ProfileError(describe_fault(range.parser->fault(), range.parser->window(), positional_,
                                        fault_before_, fault_tile_base_, source_));
    } catch (const ReadingCancelled&) {
      // Only a thread that failed calls the first range off.
      stop_threads();
      rethrow_thread_error();
      throw std::logic_error("profile reading stopped with no cause");
    } catch (...) {
      stop_threads();
      throw;
    }
    stop_threads();
    rethrow_thread_error();
    // By the argument in tile_starts.hpp, a range whose start the range before
    // it did not reach at a tile's start lies in a document with a fault.
    if (discarded_tiles_ != 0)
      throw std::logic_error("profile reading: a valid document split away from its tiles");
    if (!batch_sends_) batch_.release(open_run_(0, main_.clock_hz()));

    StreamedProfile result{.clock_hz = main_.clock_hz(),
                           .tile_count = batch_.tile_count(),
                           .sample_count = batch_.sample_count()};
    for (std::size_t k = 0; k < ranges_used_; ++k) {
      result.tile_count += ranges_[k]->batch.tile_count();
      result.sample_count += ranges_[k]->batch.sample_count();
    }
    return result;
  }

  void read_tiles(ProfileParser& parser) override {
    // The runs open with the clock rate, so without it the tiles are kept
    // until the document ends.
    if (!parser.has_clock()) {
      parser.read_tiles(true, kNoStop, batch_);
      return;
    }
    batch_sends_ = true;
    plan_ranges(parser.offset());
    batch_.send_to(&open_run_(0, parser.clock_hz()));
    for (std::size_t k = 0; k < ranges_.size(); ++k)
      ranges_[k]->batch.send_to(&open_run_(k + 1, parser.clock_hz()));
    start_threads();

    const TilesEnd end =
        parser.read_tiles(true, ranges_.empty() ? kNoStop : ranges_.front()->start, batch_);
    batch_.flush();
    join_threads();
    rethrow_thread_error();
    if (end == TilesEnd::AfterArray) {
      discard_ranges_from(0);
      return;
    }
    // The first range reached the second at a tile's start: go through the
    // ranges in order until one ends the tile array or holds a fault.
    TextPosition position = parser.position();
    std::uint64_t tiles = batch_.tile_count();
    for (std::size_t k = 0; k < ranges_.size(); ++k) {
      Range& range = *ranges_[k];
      if (range.outcome == Range::Outcome::Fault) {
        fault_range_ = k;
        fault_before_ = position;
        fault_tile_base_ = tiles;
        throw FaultInLaterRange{};
      }
      if (range.outcome != Range::Outcome::Read)
        throw std::logic_error("profile reading: a range stopped early");
      position = position.then(range.end_position);
      tiles += range.batch.tile_count();
      if (range.end == TilesEnd::AfterArray) {
        ranges_used_ = k + 1;
        discard_ranges_from(k + 1);
        parser.continue_at(positional_->from(range.end_offset), range.end_offset, position);
        return;
      }
    }
    throw std::logic_error("profile reading: the last range did not end the tile array");
  }

 private:
  // Splits the rest of a positional input, from `from` on, at tile starts.
  void plan_ranges(std::uint64_t from) {
    const unsigned threads = std::max(options_.threads, 1u);
    if (positional_ == nullptr || threads < 2) return;
    const std::uint64_t least = std::max<std::uint64_t>(tuning_.parallel_from, 1);
    const std::uint64_t count = std::min<std::uint64_t>(threads, positional_->size() / least);
    if (count < 2) return;
    for (const std::uint64_t start :
         find_tile_starts(*positional_, static_cast<std::size_t>(count))) {
      if (start <= from) continue;
      if (!ranges_.empty()) ranges_.back()->stop = start;
      ranges_.push_back(std::make_unique<Range>(
          std::make_unique<ProfileParser>(positional_->from(start), start, tuning_.block_size,
                                          signals_, ranges_.size() + 1),
          start, options_.batch_samples));
    }
  }

  // Starts a thread per range. They wait until all have started, so that a
  // thread that cannot be had leaves its range and the later ones to the
  // range before, which must know where it stops before it reads.
  void start_threads() {
    if (ranges_.empty()) return;
    try {
      for (std::size_t k = 0; k < ranges_.size(); ++k) {
        threads_.emplace_back([this, k] {
          ready_.wait();
          read_range(k);
        });
      }
    } catch (const std::system_error&) {
      const std::size_t started = threads_.size();
      discard_ranges_from(started);
      ranges_.resize(started);
      if (!ranges_.empty()) ranges_.back()->stop = kNoStop;
    } catch (...) {
      ready_.count_down();  // the threads started read, and are then called off
      throw;
    }
    ready_.count_down();
  }

  void read_range(std::size_t k) {
    Range& range = *ranges_[k];
    try {
      range.end = range.parser->read_tiles(false, range.stop, range.batch);
      range.batch.flush();
      range.end_offset = range.parser->offset();
      range.end_position = range.parser->position();
      range.outcome = Range::Outcome::Read;
    } catch (const FaultFound&) {
      range.outcome = Range::Outcome::Fault;
      signals_.stop_ranges_from(k + 2);
    } catch (const ReadingCancelled&) {
      range.outcome = Range::Outcome::Cancelled;
    } catch (...) {
      range.error = std::current_exception();
      range.outcome = Range::Outcome::Failed;
      signals_.stop_ranges_from(0);
    }
  }

  void join_threads() { threads_.clear(); }

  void stop_threads() {
    signals_.stop_ranges_from(0);
    join_threads();
  }

  void rethrow_thread_error() {
    for (const auto& range : ranges_) {
      if (range->error) std::rethrow_exception(range->error);
    }
  }

  // Ranges from `k` on do not count: what they read lies past the end of the
  // tile array or was not reached at a tile's start.
  void discard_ranges_from(std::size_t k) {
    for (std::size_t i = k; i < ranges_.size(); ++i)
      discarded_tiles_ += ranges_[i]->batch.tile_count();
  }

  const PositionalInput* positional_;
  std::string source_;
  StreamOptions options_;
  const OpenRun& open_run_;
  ReadTuning tuning_;
  ReadSignals signals_;
  ProfileParser main_;
  TileBatch batch_;
  bool batch_sends_ = false;
  std::vector<std::unique_ptr<Range>> ranges_;
  std::latch ready_{1};                // the range threads wait for it
  std::vector<std::jthread> threads_;  // after ranges_ and ready_: the threads go first
  std::size_t ranges_used_ = 0;
  std::uint64_t discarded_tiles_ = 0;
  std::size_t fault_range_ = 0;
  TextPosition fault_before_;
  std::uint64_t fault_tile_base_ = 0;
};

}  // namespace

StreamedProfile stream_input(const PositionalInput* positional,
                             std::unique_ptr<ByteSource> in_order, std::string_view source,
                             const StreamOptions& options, const OpenRun& open_run,
                             const ReadTuning& tuning) {
  // The first bytes tell the forms apart; an input read in order gives them back afterwards.
  std::string first(kFormBytes, '\0');
  if (positional != nullptr) {
    std::unique_ptr<ByteSource> start = positional->from(0);
    first.resize(start->read(first.data(), first.size()));
  } else {
    std::size_t got = 0;
    while (got < first.size()) {
      const std::size_t count = in_order->read(first.data() + got, first.size() - got);
      if (count == 0) break;
      got += count;
    }
    first.resize(got);
  }
  const InputForm form = form_of(first);
  if ((options.first_chunk != 0 || options.end_chunk != UINT64_MAX) &&
      (form != InputForm::Compact || positional == nullptr)) {
    throw std::invalid_argument(std::string(source) +
                                ": only a compact profile file can be read a range of chunks at "
                                "a time, and only from a regular file");
  }
  if (positional == nullptr) in_order = replayed(first, std::move(in_order));
  switch (form) {
    case InputForm::Compact:
      return stream_compact(positional, std::move(in_order), source, options, open_run);
    case InputForm::Gzip:
    case InputForm::Zstd:
      // Compressed text can only be read from its start: one thread.
      if (positional != nullptr) in_order = positional->from(0);
      return Reading(nullptr, decompressed(form, std::move(in_order), source), source, options,
                     open_run, tuning)
          .read();
    case InputForm::Json:
      break;
  }
  return Reading(positional, std::move(in_order), source, options, open_run, tuning).read();
}

StreamedProfile stream_text(std::string_view text, std::string_view source,
                            const StreamOptions& options, const OpenRun& open_run,
                            const ReadTuning& tuning) {
  const TextInput input(text);
  return stream_input(&input, input.from(0), source, options, open_run, tuning);
}

StreamedProfile stream_file(const std::filesystem::path& path, std::string_view source,
                            const StreamOptions& options, const OpenRun& open_run,
                            const ReadTuning& tuning) {
  const OpenFile file(path, source);
  return stream_input(file.positional(), file.in_order(), source, options, open_run, tuning);
}

}  // namespace quarn_package::detail

namespace quarn_package {

StreamedProfile stream_profile(const std::filesystem::path& path, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run) {
  return detail::stream_file(path, source, options, open_run);
}

StreamedProfile stream_profile(std::istream& in, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run) {
  return detail::stream_input(nullptr, detail::stream_source(in, source), source, options, open_run,
                              {});
}

std::optional<std::vector<ChunkSummary>> read_compact_index(const std::filesystem::path& path,
                                                            std::string_view source) {
  const detail::OpenFile file(path, source);
  const detail::PositionalInput* positional = file.positional();
  std::string first(detail::kFormBytes, '\0');
  if (positional == nullptr) {
    const std::unique_ptr<detail::ByteSource> in = file.in_order();
    first.resize(in->read(first.data(), first.size()));
    if (!detail::starts_compact(first)) return std::nullopt;
    throw ProfileError(std::string(source) +
                       ": a compact profile's index can only be read from a regular file");
  }
  first.resize(positional->from(0)->read(first.data(), first.size()));
  if (!detail::starts_compact(first)) return std::nullopt;
  return detail::compact_index(*positional, source);
}

}  // namespace quarn_package
