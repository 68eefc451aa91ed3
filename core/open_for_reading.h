#pragma once
// Opening an input file never blocks: a FIFO or a device planted under the
// name of a recording would otherwise hang the program in open() or read().

#include <string>

namespace varnok {

// Opens `path` read-only without waiting for a writer. A regular file is
// returned in blocking mode; anything else stays non-blocking, so the
// caller's fstat check says "not a regular file" and no read can hang.
// Returns -1 with errno set when the file cannot be opened.
int OpenForReading(const std::string& path);

}  // namespace varnok
