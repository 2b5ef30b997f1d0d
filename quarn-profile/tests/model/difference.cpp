// first_difference: a field-by-field comparison of two query reports that
// names the first field that differs, so that a failing case reads at a glance.
#include <bit>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model.hpp"

namespace quarn_model {

namespace {

// The show overloads give Differ::field the text for each type it compares. Integers narrower than
// 64 bits are widened by the callers first, because a 32-bit argument would convert equally well
// to this overload and to the double one, and the call would be ambiguous.
std::string show(std::uint64_t value) {
  return std::to_string(value);
}

std::string show(double value) {
  char text[64];
  // Seventeen significant digits tell any two finite doubles apart, and the bit pattern also
  // separates NaNs that print alike. The value 1.0 shows as 1 (0x3ff0000000000000).
  std::snprintf(text, sizeof text, "%.17g (0x%llx)", value,
                static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
  return text;
}

// The quotes make an empty string or a trailing space visible in the message.
std::string show(const std::string& value) {
  return '"' + value + '"';
}

// An unset value reads "absent", so it cannot be mistaken for a set value of 0.
std::string show(const std::optional<std::uint64_t>& value) {
  return value ? show(*value) : std::string("absent");
}

// Entries come out in key order, so equal maps give equal text, such as {"epoch":"0" "phase":"3"
// }. The overloads have to stand above Differ, since its template finds them for std types only if
// they are already declared.
std::string show(const std::map<std::string, std::string>& values) {
  std::string text = "{";
  for (const auto& [name, value] : values) text += show(name) + ":" + show(value) + " ";
  return text + "}";
}

// Collects the first difference; later comparisons are skipped once one is found.
class Differ {
 public:
  // Both values must deduce to the same T, which is why the callers cast both sides alike.
  template <class T>
  void field(const std::string& path, const T& expected, const T& actual) {
    // The stored message always contains ": expected ", so an empty found_ can only mean that
    // nothing has differed yet.
    if (!found_.empty() || expected == actual) return;
    found_ = path + ": expected " + show(expected) + ", got " + show(actual);
  }

  // Two doubles pick this overload over the template. It compares bits, not values: a NaN equals a
  // NaN with the same bits, while 0.0 and -0.0 differ.
  void field(const std::string& path, double expected, double actual) {
    if (!found_.empty()) return;
    if (std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual)) return;
    found_ = path + ": expected " + show(expected) + ", got " + show(actual);
  }

  // The result says whether the whole comparison is still without a difference, not just whether
  // these sizes agree. True therefore guarantees that one index is valid in both lists, and an
  // earlier difference also spares the caller its loop.
  bool same_size(const std::string& path, std::size_t expected, std::size_t actual) {
    field(path + ".size()", std::uint64_t{expected}, std::uint64_t{actual});
    return found_.empty();
  }

  std::string result() const { return found_; }

 private:
  std::string found_;
};

// The order of the calls decides what gets reported. If work_cycles and mean_cycles both differ,
// only work_cycles is named, so the sums stand ahead of the ratios derived from them.
void compare_group(Differ& differ, const std::string& at, const quarn_profile::GroupSummary& e,
                   const quarn_profile::GroupSummary& a) {
  differ.field(at + ".name", e.name, a.name);
  differ.field(at + ".dimensions", e.dimensions, a.dimensions);
  differ.field(at + ".sample_count", e.sample_count, a.sample_count);
  differ.field(at + ".tile_count", e.tile_count, a.tile_count);
  differ.field(at + ".phase_count", e.phase_count, a.phase_count);
  differ.field(at + ".phase_cycles", e.phase_cycles, a.phase_cycles);
  differ.field(at + ".phase_ms", e.phase_ms, a.phase_ms);
  differ.field(at + ".work_cycles", e.work_cycles, a.work_cycles);
  differ.field(at + ".average_active_tiles", e.average_active_tiles, a.average_active_tiles);
  differ.field(at + ".mean_cycles", e.mean_cycles, a.mean_cycles);
  // Braces widen the value to the type that show takes and refuse a conversion that could lose
  // bits.
  differ.field(at + ".p50_cycles", std::uint64_t{e.p50_cycles}, std::uint64_t{a.p50_cycles});
  differ.field(at + ".p95_cycles", std::uint64_t{e.p95_cycles}, std::uint64_t{a.p95_cycles});
  differ.field(at + ".maximum_cycles", std::uint64_t{e.maximum_cycles},
               std::uint64_t{a.maximum_cycles});
  differ.field(at + ".first_offset", e.first_offset, a.first_offset);
  differ.field(at + ".last_offset", e.last_offset, a.last_offset);
  if (differ.same_size(at + ".percentiles", e.percentiles.size(), a.percentiles.size())) {
    for (std::size_t i = 0; i < e.percentiles.size(); ++i) {
      const std::string entry = at + ".percentiles[" + std::to_string(i) + "]";
      // The asked percentile is compared before its cycles, so a shifted list is reported as such
      // and not as a wrong cycle count.
      differ.field(entry + ".thousandths", std::uint64_t{e.percentiles[i].thousandths},
                   std::uint64_t{a.percentiles[i].thousandths});
      differ.field(entry + ".cycles", std::uint64_t{e.percentiles[i].cycles},
                   std::uint64_t{a.percentiles[i].cycles});
    }
  }
  // Two empty histograms pass the size check and the loop does nothing.
  if (differ.same_size(at + ".histogram", e.histogram.size(), a.histogram.size())) {
    for (std::size_t i = 0; i < e.histogram.size(); ++i) {
      const std::string entry = at + ".histogram[" + std::to_string(i) + "]";
      differ.field(entry + ".lower", std::uint64_t{e.histogram[i].lower},
                   std::uint64_t{a.histogram[i].lower});
      differ.field(entry + ".count", e.histogram[i].count, a.histogram[i].count);
    }
  }
}

void compare_sample(Differ& differ, const std::string& at, const quarn_profile::SampleRecord& e,
                    const quarn_profile::SampleRecord& a) {
  differ.field(at + ".physical_tile", std::uint64_t{e.physical_tile},
               std::uint64_t{a.physical_tile});
  differ.field(at + ".offset", e.offset, a.offset);
  differ.field(at + ".duration", std::uint64_t{e.duration}, std::uint64_t{a.duration});
  differ.field(at + ".phase", std::uint64_t{e.phase}, std::uint64_t{a.phase});
  differ.field(at + ".epoch", std::uint64_t{e.epoch}, std::uint64_t{a.epoch});
  differ.field(at + ".kind", e.kind, a.kind);
  differ.field(at + ".operation", e.operation, a.operation);
  differ.field(at + ".kernel", e.kernel, a.kernel);
  // Metadata is compared last, so returning here skips no other field.
  if (!differ.same_size(at + ".metadata", e.metadata.size(), a.metadata.size())) return;
  for (std::size_t i = 0; i < e.metadata.size(); ++i) {
    const std::string entry = at + ".metadata[" + std::to_string(i) + "]";
    // Entries are paired by position, so the same metadata in another order counts as a
    // difference.
    differ.field(entry + ".name", e.metadata[i].name, a.metadata[i].name);
    differ.field(entry + ".value", e.metadata[i].value, a.metadata[i].value);
  }
}

}  // namespace

// Returns an empty string when the reports agree, otherwise one message such as
// "groups[0].work_cycles: expected 10, got 12". The scalars of the report come before the lists,
// so a wrong matched count is named ahead of the rows it would disturb.
std::string first_difference(const quarn_profile::QueryReport& expected,
                             const quarn_profile::QueryReport& actual) {
  Differ differ;
  differ.field("clock_hz", expected.clock_hz, actual.clock_hz);
  differ.field("tile_count", expected.tile_count, actual.tile_count);
  differ.field("sample_count", expected.sample_count, actual.sample_count);
  differ.field("matched_sample_count", expected.matched_sample_count, actual.matched_sample_count);
  differ.field("profile_span_cycles", expected.profile_span_cycles, actual.profile_span_cycles);
  differ.field("profile_span_ms", expected.profile_span_ms, actual.profile_span_ms);
  differ.field("at_offset", expected.at_offset, actual.at_offset);
  differ.field("window_from", expected.window_from, actual.window_from);
  differ.field("window_to", expected.window_to, actual.window_to);
  // Rows are paired by index, so their order is part of what is compared.
  if (differ.same_size("groups", expected.groups.size(), actual.groups.size())) {
    for (std::size_t i = 0; i < expected.groups.size(); ++i) {
      compare_group(differ, "groups[" + std::to_string(i) + "]", expected.groups[i],
                    actual.groups[i]);
    }
  }
  if (differ.same_size("samples", expected.samples.size(), actual.samples.size())) {
    for (std::size_t i = 0; i < expected.samples.size(); ++i) {
      compare_sample(differ, "samples[" + std::to_string(i) + "]", expected.samples[i],
                     actual.samples[i]);
    }
  }
  return differ.result();
}

}  // namespace quarn_model
