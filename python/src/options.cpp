#include "options.hpp"

#include <utility>

#include "quarn_query_input/profile_inputs.hpp"

namespace quarn_python {

Options make_options(const quarn_query_input::QuestionTexts& texts,
                     std::vector<quarn_profile::MetadataFilter> metadata,
                     const std::optional<std::string>& jobs) {
  Options options{.plan = quarn_query_input::plan_question(texts, option_names)};
  for (quarn_profile::MetadataFilter& filter : metadata)
    options.plan.query.metadata.push_back(std::move(filter));
  options.jobs =
      jobs ? quarn_query_input::parse_jobs("jobs", *jobs) : quarn_query_input::available_cores();
  return options;
}

}  // namespace quarn_python
