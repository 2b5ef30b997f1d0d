// Fuzzes parse_profile with arbitrary bytes: each input either loads or is
// refused with a ProfileError whose message names the source; nothing else
// may escape. A profile that loads must write back and reload as the same
// report, and writing that again must give the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

#include "quarn_package/profile_json.hpp"

namespace {

constexpr std::string_view kSource = "fuzz-input.json";

[[noreturn]] void fail(const char* problem, const std::string& detail) {
  std::fprintf(stderr, "fuzz_profile_load: %s\n%s\n", problem, detail.c_str());
  std::abort();
}

std::string written(const quarn_package::ProfileReport& report) {
  std::ostringstream out;
  quarn_package::write_profile(out, report);
  return out.str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quarn_package::ProfileReport report;
  try {
    report = quarn_package::parse_profile(text, kSource);
  } catch (const quarn_package::ProfileError& error) {
    const std::string_view message = error.what();
    if (message.substr(0, kSource.size() + 2) != std::string(kSource) + ": ") {
      fail("the error message does not start with the source name", std::string(message));
    }
    return 0;
  }

  const std::string first = written(report);
  quarn_package::ProfileReport reloaded;
  try {
    reloaded = quarn_package::parse_profile(first, "written.json");
  } catch (const quarn_package::ProfileError& error) {
    fail("a written profile does not load", error.what() + std::string("\n") + first);
  }
  if (!(reloaded == report)) fail("the reloaded profile differs from the loaded one", first);
  if (written(reloaded) != first) fail("writing the reloaded profile gives other text", first);
  return 0;
}
