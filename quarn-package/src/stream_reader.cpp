// The reading of a whole input: the first part on the calling thread, which
// reads the document around the tile array, and the later parts of the
// tile array, split at tile starts, each on a thread of its own. The first
// part stops at the start of the second, and when it gets there the parts
// are joined in order: each one that reached the next part's start hands on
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

#include "profile_parser.hpp"
#include "tile_starts.hpp"

namespace quarn_package::detail {
namespace {

// A later part of the tile array and the thread that reads it.
struct Part {
  Part(std::unique_ptr<ProfileParser> part_parser, std::uint64_t part_start, std::size_t batch_samples)
      : parser(std::move(part_parser)), start(part_start), batch(batch_samples) {}

  enum class Outcome { Read, Fault, Cancelled, Failed };

  std::unique_ptr<ProfileParser> parser;
  std::uint64_t start;
  std::uint64_t stop = kNoStop;
  TileBatch batch;
  Outcome outcome = Outcome::Cancelled;
  TilesEnd end = TilesEnd::AfterArray;
  std::uint64_t end_offset = 0;
  TextPosition end_position;  // from the part's start
  std::exception_ptr error;   // what the run or the input threw
};

// Thrown out of the document reader when a later part holds the first fault.
struct FaultInLaterPart {};

class Reading final : public ProfileParser::TilesReader {
 public:
  Reading(const PositionalInput* positional, std::unique_ptr<ByteSource> in_order, std::string_view source,
          const StreamOptions& options, const OpenRun& open_run, const ReadTuning& tuning)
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
      throw ProfileError(describe_fault(main_.fault(), main_.window(), {}, 0, source_));
    } catch (const FaultInLaterPart&) {
      Part& part = *parts_[fault_part_];
      throw ProfileError(describe_fault(part.parser->fault(), part.parser->window(), fault_before_, fault_tile_base_,
                                        source_));
    } catch (const ReadingCancelled&) {
      // Only a thread that failed calls the first part off.
      stop_threads();
      rethrow_thread_error();
      throw std::logic_error("profile reading stopped with no cause");
    } catch (...) {
      stop_threads();
      throw;
    }
    stop_threads();
    rethrow_thread_error();
    // By the argument in tile_starts.hpp, a part whose start the part before
    // it did not reach at a tile's start lies in a document with a fault.
    if (discarded_tiles_ != 0) throw std::logic_error("profile reading: a valid document split away from its tiles");
    if (!batch_sends_) batch_.release(open_run_(0, main_.clock_hz()));

    StreamedProfile result{.clock_hz = main_.clock_hz(),
                           .tile_count = batch_.tile_count(),
                           .sample_count = batch_.sample_count()};
    for (std::size_t k = 0; k < parts_used_; ++k) {
      result.tile_count += parts_[k]->batch.tile_count();
      result.sample_count += parts_[k]->batch.sample_count();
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
    plan_parts(parser.offset());
    batch_.send_to(&open_run_(0, parser.clock_hz()));
    for (std::size_t k = 0; k < parts_.size(); ++k) parts_[k]->batch.send_to(&open_run_(k + 1, parser.clock_hz()));
    start_threads();

    const TilesEnd end = parser.read_tiles(true, parts_.empty() ? kNoStop : parts_.front()->start, batch_);
    batch_.flush();
    join_threads();
    rethrow_thread_error();
    if (end == TilesEnd::AfterArray) {
      discard_parts_from(0);
      return;
    }
    // The first part reached the second at a tile's start: go through the
    // parts in order until one ends the tile array or holds a fault.
    TextPosition position = parser.position();
    std::uint64_t tiles = batch_.tile_count();
    for (std::size_t k = 0; k < parts_.size(); ++k) {
      Part& part = *parts_[k];
      if (part.outcome == Part::Outcome::Fault) {
        fault_part_ = k;
        fault_before_ = position;
        fault_tile_base_ = tiles;
        throw FaultInLaterPart{};
      }
      if (part.outcome != Part::Outcome::Read) throw std::logic_error("profile reading: a part stopped early");
      position = position.then(part.end_position);
      tiles += part.batch.tile_count();
      if (part.end == TilesEnd::AfterArray) {
        parts_used_ = k + 1;
        discard_parts_from(k + 1);
        parser.continue_at(positional_->from(part.end_offset), part.end_offset, position);
        return;
      }
    }
    throw std::logic_error("profile reading: the last part did not end the tile array");
  }

 private:
  // Splits the rest of a positional input, from `from` on, at tile starts.
  void plan_parts(std::uint64_t from) {
    const unsigned threads = std::max(options_.threads, 1u);
    if (positional_ == nullptr || threads < 2) return;
    const std::uint64_t least = std::max<std::uint64_t>(tuning_.parallel_from, 1);
    const std::uint64_t count = std::min<std::uint64_t>(threads, positional_->size() / least);
    if (count < 2) return;
    for (const std::uint64_t start : find_tile_starts(*positional_, static_cast<std::size_t>(count))) {
      if (start <= from) continue;
      if (!parts_.empty()) parts_.back()->stop = start;
      parts_.push_back(std::make_unique<Part>(
          std::make_unique<ProfileParser>(positional_->from(start), start, tuning_.block_size, signals_,
                                          parts_.size() + 1),
          start, options_.batch_samples));
    }
  }

  // Starts a thread per part. They wait until all have started, so that a
  // thread that cannot be had leaves its part and the later ones to the
  // part before, which must know where it stops before it reads.
  void start_threads() {
    if (parts_.empty()) return;
    try {
      for (std::size_t k = 0; k < parts_.size(); ++k) {
        threads_.emplace_back([this, k] {
          ready_.wait();
          read_part(k);
        });
      }
    } catch (const std::system_error&) {
      const std::size_t started = threads_.size();
      discard_parts_from(started);
      parts_.resize(started);
      if (!parts_.empty()) parts_.back()->stop = kNoStop;
    }
    ready_.count_down();
  }

  void read_part(std::size_t k) {
    Part& part = *parts_[k];
    try {
      part.end = part.parser->read_tiles(false, part.stop, part.batch);
      part.batch.flush();
      part.end_offset = part.parser->offset();
      part.end_position = part.parser->position();
      part.outcome = Part::Outcome::Read;
    } catch (const FaultFound&) {
      part.outcome = Part::Outcome::Fault;
      signals_.stop_parts_from(k + 2);
    } catch (const ReadingCancelled&) {
      part.outcome = Part::Outcome::Cancelled;
    } catch (...) {
      part.error = std::current_exception();
      part.outcome = Part::Outcome::Failed;
      signals_.stop_parts_from(0);
    }
  }

  void join_threads() { threads_.clear(); }

  void stop_threads() {
    signals_.stop_parts_from(0);
    join_threads();
  }

  void rethrow_thread_error() {
    for (const auto& part : parts_) {
      if (part->error) std::rethrow_exception(part->error);
    }
  }

  // Parts from `k` on do not count: what they read lies past the end of the
  // tile array or was not reached at a tile's start.
  void discard_parts_from(std::size_t k) {
    for (std::size_t i = k; i < parts_.size(); ++i) discarded_tiles_ += parts_[i]->batch.tile_count();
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
  std::vector<std::unique_ptr<Part>> parts_;
  std::latch ready_{1};                // the part threads wait for it
  std::vector<std::jthread> threads_;  // after parts_ and ready_: the threads go first
  std::size_t parts_used_ = 0;
  std::uint64_t discarded_tiles_ = 0;
  std::size_t fault_part_ = 0;
  TextPosition fault_before_;
  std::uint64_t fault_tile_base_ = 0;
};

}  // namespace

StreamedProfile stream_input(const PositionalInput* positional, std::unique_ptr<ByteSource> in_order,
                             std::string_view source, const StreamOptions& options, const OpenRun& open_run,
                             const ReadTuning& tuning) {
  return Reading(positional, std::move(in_order), source, options, open_run, tuning).read();
}

StreamedProfile stream_text(std::string_view text, std::string_view source, const StreamOptions& options,
                            const OpenRun& open_run, const ReadTuning& tuning) {
  const TextInput input(text);
  return stream_input(&input, input.from(0), source, options, open_run, tuning);
}

StreamedProfile stream_file(const std::filesystem::path& path, std::string_view source, const StreamOptions& options,
                            const OpenRun& open_run, const ReadTuning& tuning) {
  const OpenFile file(path, source);
  return stream_input(file.positional(), file.in_order(), source, options, open_run, tuning);
}

}  // namespace quarn_package::detail

namespace quarn_package {

StreamedProfile stream_profile(const std::filesystem::path& path, std::string_view source,
                               const StreamOptions& options, const OpenRun& open_run) {
  return detail::stream_file(path, source, options, open_run);
}

StreamedProfile stream_profile(std::istream& in, std::string_view source, const StreamOptions& options,
                               const OpenRun& open_run) {
  return detail::stream_input(nullptr, detail::stream_source(in, source), source, options, open_run, {});
}

}  // namespace quarn_package
