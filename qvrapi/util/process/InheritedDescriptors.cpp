/*
 * Closes the descriptors above stderr, with close_range where the kernel offers it and otherwise
 * from a listing of /proc/self/fd.
 */
#include "util/InheritedDescriptors.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

void closeInheritedDescriptors() {
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    // Collected first, since closing during readdir would change the listing being read.
    std::vector<int> open;
    if (DIR* dir = opendir("/proc/self/fd")) {
        int own = dirfd(dir);
        while (struct dirent* entry = readdir(dir)) {
            int fd = atoi(entry->d_name);
            if (fd > 2 && fd != own) open.push_back(fd);
        }
        closedir(dir);
    }
    for (int fd : open) ::close(fd);
}
