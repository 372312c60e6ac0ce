// How many runs aimhost does at once unless told: one per core, and many more where the files
// lie on a file server, whose every open waits for the network while the processors idle.
#pragma once

#include <string>
#include <vector>

namespace aim::scan {

// The most runs at once -j accepts. Each is a thread with a stack of its own: 256 of them fit
// the address space of a 32-bit process with room to spare (Windows gives each 1 MiB of it, so
// that about 700 do not), and a file server's latency is hidden long before (see bench/).
inline constexpr unsigned kMaxJobs = 256;
// Runs at once on a file server: enough that about 1 ms added to every open costs nearly no
// time when many files are read (measured in bench/README.md).
inline constexpr unsigned kFileServerJobs = 32;

// Whether `path` lies on a network file system: NFS, SMB/CIFS or FUSE (on Linux, by the file
// system's magic number), a remote drive or a UNC path (on Windows). False when unknown.
bool on_file_server(const std::string &path);

// The default number of jobs for inputs found at `places` (the files and folders named, and the
// current folder for the names of a list): kFileServerJobs if any of them is on a file server,
// else the number of cores.
unsigned default_jobs(const std::vector<std::string> &places);

} // namespace aim::scan
