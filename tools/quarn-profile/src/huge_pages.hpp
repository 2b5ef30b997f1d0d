// Backing the process's heap with transparent huge pages. Loading a large
// profile builds gigabytes of records; on systems whose transparent huge
// pages are in "madvise" mode, glibc's malloc asks for them only when the
// glibc.malloc.hugetlb tunable is set, and it reads tunables from the
// environment once, at start-up.
//
//   int main(int argc, char** argv) {
//     quarn_cli::restart_with_huge_pages(argv);
//     ...
#pragma once

namespace quarn_cli {

// Runs this program again, with the same arguments, with
// glibc.malloc.hugetlb=1 added to GLIBC_TUNABLES, unless a hugetlb setting
// is already there or this is the restarted process. Returns, leaving the
// environment as it was, when that is not needed or the restart fails.
void restart_with_huge_pages(char** argv) noexcept;

}  // namespace quarn_cli
