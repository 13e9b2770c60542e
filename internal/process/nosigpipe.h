// Writing to a pipe whose reader may be gone, without the program ending on SIGPIPE (the
// program does not ignore SIGPIPE process-wide).
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace vexa::process {

// Writes like write(2), with SIGPIPE held back on the calling thread for the call and a
// SIGPIPE it raised discarded, so a write to a closed pipe fails with EPIPE instead.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t n);

}  // namespace vexa::process
