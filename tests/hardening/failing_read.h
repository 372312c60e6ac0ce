// Read errors on demand: this test program defines read() itself, so the plug-ins it loads,
// which take read() from the dynamic linker's lookup (the executable first), come through
// here. Every read is passed on to the C library's, except those of one chosen file once a
// chosen number of its bytes has been read: those fail with EIO, as a failing disk or a
// network share that went away makes them fail. A forked child inherits the choice.
#pragma once

#include <cstddef>
#include <string>

namespace aim::test {

// read() of the file at `path` yields its first `after` bytes (in reads cut short where
// needed), then fails with EIO; 0 fails the first read.
void fail_reads_of(const std::string &path, std::size_t after);

// Every read is passed on again.
void stop_failing_reads();

} // namespace aim::test
