#include "MusterQuivrProcess.h"

#include <unistd.h>

namespace {
// Past the highest descriptor a daemon of this system opens.
const int DESCRIPTOR_CEILING = 65536;
}  // namespace

void MusterQuivrProcess::initialize() {
    QuivrProcess::initialize();
    // Only the handed pipes reach the exit, even a descriptor some library
    // opened without close-on-exec.
    if (close_range(3, ~0U, 0) != 0)
        for (int fd = 3; fd < DESCRIPTOR_CEILING; ++fd) close(fd);
}
