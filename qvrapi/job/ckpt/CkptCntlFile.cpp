/*
 * Creates a checkpoint's control file and writes into it which task ids ran on which machine. The
 * calls go in order: create() opens the descriptor, writeTaskGeometry() needs it open, and close()
 * ends its use, at the latest from the destructor.
 */
#include "job/CkptCntlFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "job/Node.h"
#include "job/Step.h"
#include "job/Task.h"
#include "job/TaskInstance.h"
#include "util/Dprintf.h"

// An absolute file name is used as it is, another is put under the directory: /ckpt and job.1 give
// /ckpt/job.1.cntl.
CkptCntlFile::CkptCntlFile(const string& ckpt_dir, const string& ckpt_file) {
    file_path = ckpt_file.c_str()[0] == '/' ? ckpt_file : ckpt_dir + "/" + ckpt_file;
    file_path += ".cntl";
}

CkptCntlFile::~CkptCntlFile() { close(); }

int CkptCntlFile::create(const char* comp_name, string& message) {
    // O_EXCL makes an existing file an error instead of overwriting it; that case returns its own
    // code and no message.
    fd = open(file_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return CNTL_FILE_OK;
    int err = errno;
    if (err == EEXIST) return CNTL_FILE_EXISTS;
    dprintfToBuf(message, D_CATALOG | D_NOHEADER | D_ALWAYS, 1, 3, "%s: Cannot open file %s in mode %o. errno=%d [%s]\n",
                 comp_name, file_path.c_str(), 0600, err, strerror(err));
    return CNTL_FILE_FAILURE;
}

// Writes a heading with the machine count, then one line per machine. Ids 0 and 2 on m1 and 1 on
// m2 give "task_geometry 2", "m1 0 2", "m2 1".
int CkptCntlFile::writeTaskGeometry(Step& step) {
    if (fd < 0) {
        errno = EBADF;
        return -1;
    }
    std::vector<std::pair<std::string, std::string>> machines;
    ContextList<Node>::cursor_t nc = nullptr;
    for (Node* node = step.nodes().next(nc); node != nullptr; node = step.nodes().next(nc)) {
        ContextList<Task>::cursor_t tc = nullptr;
        for (Task* task = node->tasks().next(tc); task != nullptr; task = node->tasks().next(tc)) {
            ContextList<TaskInstance>::cursor_t ic = nullptr;
            for (TaskInstance* ti = task->instances().next(ic); ti != nullptr; ti = task->instances().next(ic)) {
                if (ti->id() < 0) continue;
                std::string name = ti->machineName().c_str();
                // A linear search keeps machines in the order they are first met.
                size_t at = 0;
                while (at < machines.size() && machines[at].first != name) at++;
                if (at == machines.size()) machines.emplace_back(name, std::string());
                machines[at].second += " " + std::to_string(ti->id());
            }
        }
    }
    std::string text = "task_geometry " + std::to_string(machines.size()) + "\n";
    for (const auto& machine : machines) text += machine.first + machine.second + "\n";
    const char* at = text.c_str();
    size_t left = text.size();
    // write() may take only part of the text, so the loop goes on from where it stopped and
    // repeats an interrupted call.
    while (left > 0) {
        ssize_t n = write(fd, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        at += n;
        left -= (size_t)n;
    }
    return 0;
}

// The descriptor is forgotten even if closing fails, so a second call does nothing and returns 0.
int CkptCntlFile::close() {
    if (fd < 0) return 0;
    int rc = ::close(fd);
    fd = -1;
    return rc;
}
