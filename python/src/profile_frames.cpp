#include "profile_frames.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "quarn_answers/names.hpp"
#include "quarn_package/timeline.hpp"

namespace py = pybind11;

namespace quarn_python {
namespace {

// A new one-dimensional array of `rows` values of type T, and where its values go.
template <typename T>
struct NumberColumn {
  explicit NumberColumn(std::size_t rows)
      : array(static_cast<py::ssize_t>(rows)), data(array.mutable_data()) {}
  py::array_t<T> array;
  T* data;
};

// A column of codes into `categories` categories, in the integer type that pandas keeps
// such codes in (the smallest of int8, int16, int32 and int64 whose maximum exceeds the
// count), so that Categorical.from_codes keeps the array instead of converting it.
struct CodeColumn {
  CodeColumn(std::size_t rows, std::size_t categories)
      : array(categories < INT8_MAX    ? py::dtype::of<std::int8_t>()
              : categories < INT16_MAX ? py::dtype::of<std::int16_t>()
              : categories < INT32_MAX ? py::dtype::of<std::int32_t>()
                                       : py::dtype::of<std::int64_t>(),
              std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)}),
        data(array.mutable_data()),
        width(static_cast<std::size_t>(array.itemsize())) {}

  // Copies the numbers in as codes; every number is below the category count.
  template <typename Number>
  void fill(std::span<const Number> numbers) const {
    switch (width) {
      case 1:
        return copy_as<std::int8_t>(numbers);
      case 2:
        return copy_as<std::int16_t>(numbers);
      case 4:
        return copy_as<std::int32_t>(numbers);
      default:
        return copy_as<std::int64_t>(numbers);
    }
  }

  py::array array;
  void* data;
  std::size_t width;

 private:
  template <typename Code, typename Number>
  void copy_as(std::span<const Number> numbers) const {
    std::transform(numbers.begin(), numbers.end(), static_cast<Code*>(data),
                   [](Number number) { return static_cast<Code>(number); });
  }
};

}  // namespace

py::dict sample_frame_columns(const quarn_package::ProfileColumns& columns) {
  const std::size_t rows = columns.sample_count();
  NumberColumn<std::uint32_t> tile(rows);
  NumberColumn<std::uint32_t> offset(rows);
  NumberColumn<std::uint32_t> duration(rows);
  NumberColumn<std::uint32_t> phase(rows);
  NumberColumn<std::uint32_t> epoch(rows);
  const CodeColumn kind(rows, quarn_answers::step_kind_names.size());
  const CodeColumn operation(rows, columns.text_count());
  const CodeColumn kernel(rows, columns.text_count());
  NumberColumn<std::uint32_t> metadata(rows);
  {
    py::gil_scoped_release unlocked;
    std::size_t row = 0;
    for (std::size_t index = 0; index < columns.tile_count(); ++index) {
      const quarn_package::TileColumns samples = columns.tile(index);
      const std::size_t count = samples.size();
      // The tile's timeline starts at its first sample; offsets and durations wrap as
      // its 32-bit counter does.
      const std::uint32_t base = count == 0 ? 0 : samples.start_cycle[0];
      std::fill_n(tile.data + row, count, samples.physical_tile);
      for (std::size_t at = 0; at < count; ++at) {
        offset.data[row + at] = static_cast<std::uint32_t>(
            quarn_package::offset_on_timeline(samples.start_cycle[at], base));
        duration.data[row + at] =
            quarn_package::cycles_between(samples.start_cycle[at], samples.end_cycle[at]);
      }
      row += count;
    }
    const quarn_package::TileColumns all = columns.all_samples();
    std::copy(all.phase.begin(), all.phase.end(), phase.data);
    std::copy(all.epoch.begin(), all.epoch.end(), epoch.data);
    std::copy(all.metadata.begin(), all.metadata.end(), metadata.data);
    kind.fill(all.kind);
    operation.fill(all.operation);
    kernel.fill(all.kernel);
  }
  py::dict frame;
  frame["tile"] = std::move(tile.array);
  frame["offset"] = std::move(offset.array);
  frame["duration"] = std::move(duration.array);
  frame["phase"] = std::move(phase.array);
  frame["epoch"] = std::move(epoch.array);
  frame["kind"] = kind.array;
  frame["operation"] = operation.array;
  frame["kernel"] = kernel.array;
  frame["metadata"] = std::move(metadata.array);
  return frame;
}

py::dict metadata_frame_columns(const quarn_package::ProfileColumns& columns) {
  std::size_t rows = 0;
  for (std::uint32_t list = 0; list < columns.metadata_count(); ++list)
    rows += columns.metadata(list).size();
  NumberColumn<std::uint32_t> lists(rows);
  NumberColumn<std::uint32_t> names(rows);
  NumberColumn<std::uint32_t> values(rows);
  std::size_t row = 0;
  for (std::uint32_t list = 0; list < columns.metadata_count(); ++list) {
    for (const quarn_package::MetadataTexts& entry : columns.metadata(list)) {
      lists.data[row] = list;
      names.data[row] = entry.name;
      values.data[row] = entry.value;
      ++row;
    }
  }
  py::dict frame;
  frame["list"] = std::move(lists.array);
  frame["name"] = std::move(names.array);
  frame["value"] = std::move(values.array);
  return frame;
}

py::list pool_texts(const quarn_package::ProfileColumns& columns) {
  py::list texts(columns.text_count());
  for (std::size_t number = 0; number < columns.text_count(); ++number) {
    const std::string_view text = columns.text(static_cast<std::uint32_t>(number));
    texts[number] = py::str(text.data(), text.size());
  }
  return texts;
}

py::list step_kind_words() {
  // The profile's kind numbers are ProfileStepKind values, which the engine's StepKind
  // mirrors; each word goes to the place of its number.
  py::list words(quarn_answers::step_kind_names.size());
  for (const auto& kind : quarn_answers::step_kind_names)
    words[static_cast<std::size_t>(kind.value)] = py::str(kind.option);
  return words;
}

}  // namespace quarn_python
