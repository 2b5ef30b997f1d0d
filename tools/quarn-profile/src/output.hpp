// Where results go: standard output, or a file that is replaced atomically.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace quarn_cli {

// Writes the results with `write` to standard output when `path` is empty or
// "-", and otherwise to `path` atomically: into a temporary file in the same
// directory, flushed and synced, then renamed over `path`. A failure leaves
// any existing file untouched and no temporary behind, and throws OutputError
// naming the destination and the cause.
void write_output(const std::string& path, const std::function<void(std::ostream&)>& write);

}  // namespace quarn_cli
