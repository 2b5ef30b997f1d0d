#include "options.hpp"

#include <fmt/format.h>

#include <utility>

#include "quarn_cli/errors.hpp"
#include "quarn_cli/profile_inputs.hpp"

namespace quarn_python {

Options make_options(const quarn_cli::QuestionTexts& texts,
                     std::vector<quarn_profile::MetadataFilter> metadata,
                     const std::optional<std::string>& jobs) {
  Options options{.plan = quarn_cli::plan_question(texts, option_names)};
  for (quarn_profile::MetadataFilter& filter : metadata)
    options.plan.query.metadata.push_back(std::move(filter));
  options.jobs = jobs ? quarn_cli::parse_jobs("jobs", *jobs) : quarn_cli::available_cores();
  return options;
}

void require_spelled_out_ranges(const Options& options) {
  const auto refuse = [](std::string_view option) {
    throw quarn_cli::UsageError(fmt::format(
        "{}: a range wider than 65536 numbers needs the numbers present in the whole profile, "
        "which a partial does not see; give narrower ranges, or use quarn.query",
        option));
  };
  if (quarn_cli::has_wide_range(options.plan.tiles)) refuse(option_names.tiles);
  if (quarn_cli::has_wide_range(options.plan.phases)) refuse(option_names.phases);
}

}  // namespace quarn_python
