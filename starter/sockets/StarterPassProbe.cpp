// A test program: the real starter whose job manager only records what the
// descriptor-passing socket hands it. It opens that socket before its offer
// and writes on each descriptor it is given the command that brought it
// (42 for an sshd request), so the peer sees the descriptor arrive.
#include <unistd.h>

#include "JobMgr.h"
#include "Starter.h"
#include "util/Dprintf.h"

namespace {

class RecordingMgr : public JobMgr {
public:
    RecordingMgr() : JobMgr(nullptr) {}
    void runSSHD(int fd) override { answer(fd, 42, "runSSHD"); }
    void runSlaveTask(int fd, int command) override { answer(fd, command, "runSlaveTask"); }
    // The fixture's SIGTERM ends it.
    void killOrder() override { Starter::theStarter->exit(0); }

private:
    static void answer(int fd, int word, const char* what) {
        dprintfx(D_ALWAYS, "test job manager: %s fd=%d word=%d\n", what, fd, word);
        if (write(fd, &word, sizeof(word)) != (ssize_t)sizeof(word))
            dprintfx(D_ALWAYS, "test job manager: cannot answer on fd %d\n", fd);
        close(fd);
    }
};

class PassProbe : public Starter {
public:
    PassProbe() : Starter(2) {}
    void startThreads() override {
        job_mgr = new RecordingMgr();
        string msg;
        if (enableBaseUnixSocket(msg) != 0) dprintfx(D_ALWAYS, "%s", msg.c_str());
        Starter::startThreads();
    }
};

}  // namespace

int main(int argc, char** argv) {
    PassProbe* probe = new PassProbe();
    probe->main(argc, argv);
    delete probe;
    return 0;
}
