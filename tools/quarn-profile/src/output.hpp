// Where results go: standard output, or the path given with -o.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

namespace quarn_cli {

// Writes the results with `write` to standard output when `path` is empty or
// "-", and otherwise to `path`, chosen by what `path` is:
// - a regular file, or nothing yet: atomically, into a temporary file in the
//   same directory, written through the descriptor that created it, synced,
//   then renamed over `path`. An existing file's permission bits (and, where
//   the process may set them, its owner and group) carry over. A failure
//   leaves any existing file untouched and no temporary behind. A file with
//   other hard links gets a new inode: the other names keep the old contents.
// - a symbolic link: the same, applied to the file it finally points to, so
//   the link stays a link (a dangling link creates its target).
// - a descriptor of this process (/dev/stdout, /dev/fd/N, /proc/self/fd/N):
//   written into as it is open, like standard output.
// - anything else (a character device such as /dev/null, a FIFO, a socket):
//   opened for writing and written straight into, never replaced.
// A directory is refused. Failures throw OutputError naming the destination
// and the cause.
void write_output(const std::string& path, const std::function<void(std::ostream&)>& write);

}  // namespace quarn_cli
