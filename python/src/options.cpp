#include "options.hpp"

#include <utility>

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

}  // namespace quarn_python
