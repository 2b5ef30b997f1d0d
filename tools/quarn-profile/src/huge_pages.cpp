#include "huge_pages.hpp"

#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>
#define QUARN_RESTART_WITH_HUGE_PAGES 1
#endif

namespace quarn_cli {

#ifdef QUARN_RESTART_WITH_HUGE_PAGES
namespace {

// Set in the restarted process only, so that a glibc that ignores the
// tunable (a secure-execution program, say) cannot cause a second restart.
constexpr const char* restarted_marker = "QUARN_PROFILE_HUGE_PAGES_RESTART";
constexpr const char* tunables = "GLIBC_TUNABLES";
constexpr const char* hugetlb_setting = "glibc.malloc.hugetlb=1";
// malloc grows a heap 64 MiB at a time rather than 128 KiB, so that the
// memory at a heap's growing edge also gets huge pages: the records of a
// large profile come from two such heaps when it is read on two threads.
constexpr const char* top_pad_name = "glibc.malloc.top_pad=";
constexpr const char* top_pad_setting = "glibc.malloc.top_pad=67108864";

}  // namespace

void restart_with_huge_pages(char** argv) noexcept {
  if (std::getenv(restarted_marker) != nullptr) {
    // Children such as a pager start afresh and decide for themselves.
    ::unsetenv(restarted_marker);
    return;
  }
  const char* current = std::getenv(tunables);
  // A hugetlb setting chosen by the user, including 0, is kept as it is.
  if (current != nullptr && std::strstr(current, "glibc.malloc.hugetlb=") != nullptr) return;
  try {
    const std::string previous = current != nullptr ? current : "";
    std::string wanted = previous.empty() ? std::string(hugetlb_setting) : previous + ":" + hugetlb_setting;
    // A top_pad chosen by the user is kept too.
    if (previous.find(top_pad_name) == std::string::npos) wanted = wanted + ":" + top_pad_setting;
    if (::setenv(tunables, wanted.c_str(), 1) != 0) return;
    if (::setenv(restarted_marker, "1", 1) == 0) ::execv("/proc/self/exe", argv);
    // The restart failed (no /proc, say): carry on in this process with the
    // environment as it was.
    ::unsetenv(restarted_marker);
    if (current != nullptr) {
      ::setenv(tunables, previous.c_str(), 1);
    } else {
      ::unsetenv(tunables);
    }
  } catch (...) {
    // Out of memory for a few bytes of environment: run without huge pages.
  }
}
#else
void restart_with_huge_pages(char** /*argv*/) noexcept {}
#endif

}  // namespace quarn_cli
