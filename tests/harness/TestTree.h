// A private directory tree for one test: log, spool, execute and
// communication folders under a new temporary folder, removed with all it
// holds when the tree is destroyed. The owner (the test) deletes it after
// every program using it has ended.
#ifndef QV_TESTS_HARNESS_TEST_TREE_H
#define QV_TESTS_HARNESS_TEST_TREE_H

#include <string>

namespace qvharness {

class TestTree {
public:
    // Makes "<TMPDIR or /tmp>/qvtest-<label>.XXXXXX" and its folders; the
    // label is cut to letters, digits, '.', '-' and '_'. ok() is false when
    // it could not be made.
    explicit TestTree(const std::string& label);
    ~TestTree();
    TestTree(const TestTree&) = delete;
    TestTree& operator=(const TestTree&) = delete;

    bool ok() const { return !top.empty(); }
    const std::string& root() const { return top; }
    std::string log() const { return top + "/log"; }
    std::string spool() const { return top + "/spool"; }
    std::string execute() const { return top + "/execute"; }
    std::string communication() const { return top + "/communication"; }
    // A path under the root ("hosts", "log/daemon.log").
    std::string path(const std::string& relative) const { return top + "/" + relative; }

    // Removes a tree; symbolic links are removed, never followed. 0 or -1.
    static int removeAll(const std::string& path);

private:
    std::string top;
};

}  // namespace qvharness

#endif
