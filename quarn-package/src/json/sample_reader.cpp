// The profile parser's samples: a tile's sample array, each sample with its
// step and the step's metadata read into a SampleText and handed to the
// batch, which stores it as a record or as columns.
#include "json_escape.hpp"
#include "parser_pieces.hpp"
#include "quarn_package/step_kind.hpp"

namespace quarn_package::detail {

template <class Batch>
void ProfileParser::read_samples(Batch& batch) {
  SampleText sample;
  std::uint64_t count = 0;
  bool first = true;
  while (true) {
    if (signals_.stop_from.load(std::memory_order_relaxed) <= range_) throw ReadingCancelled{};
    begin_piece(kInSamples, first ? Expect::ValueOrClose : Expect::Value);
    bool more = false;
    try {
      if (first && close_if(']')) break;
      sample_index_ = count;
      read_sample(sample);
      more = next_element();
    } catch (const NeedMore&) {
      // The sample's texts may lie in the bytes the window drops: it is
      // read again whole, and the batch has seen none of it.
      rewind();
      refill_from(p_);
      continue;
    }
    // The texts stay valid until the next piece begins.
    batch.add_sample(sample);
    ++count;
    if (!more) break;
    first = false;
  }
}

template void ProfileParser::read_samples(RecordBatch&);
template void ProfileParser::read_samples(ColumnBatch&);

void ProfileParser::read_sample(SampleText& sample) {
  sample = SampleText{};
  open('{', Where{At::Sample}, "an object");
  if (close_if('}')) require(kSampleKeys, 0, Where{At::Sample});
  unsigned seen = 0;
  do {
    switch (read_key(kSampleKeys, seen, Where{At::Sample})) {
      case 0:
        read_step(sample);
        break;
      case 1:
        sample.start_cycle =
            static_cast<std::uint32_t>(read_unsigned(kMax32, 32, Where{At::Sample, 1}));
        break;
      default:
        sample.end_cycle =
            static_cast<std::uint32_t>(read_unsigned(kMax32, 32, Where{At::Sample, 2}));
        break;
    }
  } while (next_member());
  require(kSampleKeys, seen, Where{At::Sample});
}

void ProfileParser::read_step(SampleText& sample) {
  open('{', Where{At::Sample, 0}, "an object");
  if (close_if('}')) require(kStepKeys, 0, Where{At::Step});
  unsigned seen = 0;
  do {
    const std::size_t k = read_key(kStepKeys, seen, Where{At::Step});
    const Where where{At::Step, static_cast<std::uint8_t>(k)};
    switch (k) {
      case 0:
        sample.local_index = static_cast<std::uint32_t>(read_unsigned(kMax32, 32, where));
        break;
      case 1:
        sample.phase = static_cast<std::uint32_t>(read_unsigned(kMax32, 32, where));
        break;
      case 2:
        sample.epoch = static_cast<std::uint32_t>(read_unsigned(kMax32, 32, where));
        break;
      case 3:
        sample.operation = read_string(where);
        break;
      case 4:
        sample.kind = read_kind(where);
        break;
      case 5:
        sample.kernel = read_string(where);
        break;
      default:
        read_metadata(sample);
        break;
    }
  } while (next_member());
  require(kStepKeys, seen, Where{At::Step});
}

// Gathers the entries' texts in a list of the parser's, reused from sample
// to sample, which the sample then views.
void ProfileParser::read_metadata(SampleText& sample) {
  open('[', Where{At::Step, 6}, "an array");
  if (close_if(']')) return;
  std::size_t count = 0;
  do {
    entry_index_ = count;
    open('{', Where{At::Entry}, "an object");
    std::string_view name;
    std::string_view value;
    unsigned seen = 0;
    if (!close_if('}')) {
      do {
        // The key is read first: in an assignment the right side would be.
        const std::size_t k = read_key(kMetadataKeys, seen, Where{At::Entry});
        (k == 0 ? name : value) = read_string(Where{At::Entry, static_cast<std::uint8_t>(k)});
      } while (next_member());
    }
    require(kMetadataKeys, seen, Where{At::Entry});
    if (count == entries_.size()) entries_.emplace_back();
    entries_[count++] = {name, value};
  } while (next_element());
  sample.metadata = std::span<const EntryText>(entries_.data(), count);
}

ProfileStepKind ProfileParser::read_kind(Where where) {
  const std::string_view text = read_string(where);
  if (const std::optional<ProfileStepKind> kind = step_kind_named(text)) return *kind;
  std::string expected;
  for (const StepKindName& row : step_kind_names) {
    expected.append(expected.empty() ? "\"" : " or \"").append(row.name).push_back('"');
  }
  content_fault(where, "unknown kind " + quote_for_message(text) + "; expected " + expected);
}

}  // namespace quarn_package::detail
