/*
 * Checks that the directory holding a path exists and can be written and searched, returning 0 or
 * an errno value.
 */
#include "util/ParentDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "thread/Env.h"
#include "util/StoreFiles.h"

int checkParentDirectory(const char* path, mode_t) {
    std::string text = path != nullptr ? path : "";
    size_t slash = text.find_last_of('/');
    // "job" gives ".", "/job" gives "/" and "/a/b" gives "/a"; a null path counts as empty and
    // gives ".".
    std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : text.substr(0, slash);
    StoreFiles* files = Env::current().files();
    struct stat st;
    if (files->stat(parent.c_str(), &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) return ENOTDIR;
    if (files->access(parent.c_str(), W_OK | X_OK) != 0) return errno;
    return 0;
}
