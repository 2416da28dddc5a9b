/*
 * Builds a test's temporary folder tree and takes it down again. An empty root path is the one
 * sign of failure, and the destructor then removes nothing.
 */
#include "TestTree.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qvharness {

namespace {

// Removes a file or an empty folder; a nonzero result stops the walk.
int removeOne(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

TestTree::TestTree(const std::string& label) {
    std::string name;
    for (char c : label) {
        // Other characters become '_', so "Suite/Case" gives "Suite_Case" and no label can add a
        // path level.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == '.' || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    if (name.size() > 80) name.resize(80);
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-" + name + ".XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) return;
    top = buffer.data();
    for (const char* sub : {"log", "spool", "execute", "communication"}) {
        if (mkdir((top + "/" + sub).c_str(), 0755) != 0) {
            // A half-made tree is removed here, because clearing the path leaves the destructor
            // nothing to find.
            removeAll(top);
            top.clear();
            return;
        }
    }
}

TestTree::~TestTree() {
    if (!top.empty()) removeAll(top);
}

int TestTree::removeAll(const std::string& path) {
    // Depth first, without crossing links or mounts.
    return nftw(path.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

}  // namespace qvharness
