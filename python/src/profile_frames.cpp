#include "profile_frames.hpp"

#include <pybind11/numpy.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

  // Writes each pool number's code, `code_of[number]`, in one pass.
  void fill_remapped(std::span<const std::uint32_t> numbers,
                     const std::vector<std::uint32_t>& code_of) const {
    switch (width) {
      case 1:
        return remap_as<std::int8_t>(numbers, code_of);
      case 2:
        return remap_as<std::int16_t>(numbers, code_of);
      case 4:
        return remap_as<std::int32_t>(numbers, code_of);
      default:
        return remap_as<std::int64_t>(numbers, code_of);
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
  template <typename Code>
  void remap_as(std::span<const std::uint32_t> numbers,
                const std::vector<std::uint32_t>& code_of) const {
    std::transform(numbers.begin(), numbers.end(), static_cast<Code*>(data),
                   [&code_of](std::uint32_t number) { return static_cast<Code>(code_of[number]); });
  }
};

// The categories of one text column (operation or kernel): the pool numbers that the column
// uses, ordered by their texts' bytes (for UTF-8, the order in which Python sorts str), and
// the code of each used pool number, its place in that order.
struct TextCategories {
  TextCategories(const quarn_package::ProfileColumns& columns,
                 std::span<const std::uint32_t> column)
      : code_of(columns.text_count(), 0) {
    // Bytes rather than bits: the marking is a plain store per sample.
    std::vector<std::uint8_t> used(columns.text_count(), 0);
    for (const std::uint32_t number : column) used[number] = 1;
    for (std::uint32_t number = 0; number < used.size(); ++number) {
      if (used[number] != 0) numbers.push_back(number);
    }
    std::sort(numbers.begin(), numbers.end(), [&columns](std::uint32_t left, std::uint32_t right) {
      return columns.text(left) < columns.text(right);
    });
    for (std::size_t code = 0; code < numbers.size(); ++code)
      code_of[numbers[code]] = static_cast<std::uint32_t>(code);
  }

  // The categories as str, in code order.
  py::list texts(const quarn_package::ProfileColumns& columns) const {
    py::list list(numbers.size());
    for (std::size_t code = 0; code < numbers.size(); ++code) {
      const std::string_view text = columns.text(numbers[code]);
      list[code] = py::str(text.data(), text.size());
    }
    return list;
  }

  std::vector<std::uint32_t> numbers;
  std::vector<std::uint32_t> code_of;
};

}  // namespace

py::tuple sample_frame_columns(const quarn_package::ProfileColumns& columns) {
  const std::size_t rows = columns.sample_count();
  const quarn_package::TileColumns all = columns.all_samples();
  std::optional<TextCategories> operations;
  std::optional<TextCategories> kernels;
  {
    py::gil_scoped_release unlocked;
    operations.emplace(columns, all.operation);
    kernels.emplace(columns, all.kernel);
  }
  NumberColumn<std::uint32_t> tile(rows);
  NumberColumn<std::uint32_t> offset(rows);
  NumberColumn<std::uint32_t> duration(rows);
  NumberColumn<std::uint32_t> phase(rows);
  NumberColumn<std::uint32_t> epoch(rows);
  const CodeColumn kind(rows, quarn_answers::step_kind_names.size());
  const CodeColumn operation(rows, operations->numbers.size());
  const CodeColumn kernel(rows, kernels->numbers.size());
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
    std::copy(all.phase.begin(), all.phase.end(), phase.data);
    std::copy(all.epoch.begin(), all.epoch.end(), epoch.data);
    std::copy(all.metadata.begin(), all.metadata.end(), metadata.data);
    kind.fill(all.kind);
    operation.fill_remapped(all.operation, operations->code_of);
    kernel.fill_remapped(all.kernel, kernels->code_of);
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
  py::dict categories;
  categories["operation"] = operations->texts(columns);
  categories["kernel"] = kernels->texts(columns);
  return py::make_tuple(std::move(frame), std::move(categories));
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
