// qv_fake_stsn_helper: the checkpoint/restart product's helpers in the
// master's tests (test tool). Linked into a folder under the helpers' names
// (qv_stsn-checkpoint, qv_stsn-migrate, qv_stsn-resume), it journals how it
// was started to "<name>.journal" beside it, then follows "<name>.script"
// there, one order a line (docs/test-harness.md):
//   out TEXT       TEXT and a newline to standard output, one write
//   part TEXT      TEXT alone to standard output, then waits until the
//                  reader has taken it, so the next write is a new read
//   err TEXT       TEXT and a newline to standard error
//   bulk out|err N N bytes of 63 "x" and a newline per line
//   tag            the checkpoint directory's tag: the digit its second
//                  argument ends in, into "ckpt_tag" of that folder's parent
//   catch N        SIGINT and SIGTERM then end it with exit code N
//   wait           waits for a signal (at most 60 s)
//   exit N         ends with N (the end of the script: 0)
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

int caught_exit = -1;
std::string journal_path;

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += (size_t)n;
    }
}

void journal(const std::string& text) {
    int fd = open(journal_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0666);
    if (fd < 0) return;
    writeAll(fd, text);
    close(fd);
}

void onSignal(int sig) {
    char line[32];
    int n = snprintf(line, sizeof line, "signal %d\n", sig);
    int fd = open(journal_path.c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
        (void)!write(fd, line, (size_t)n);
        close(fd);
    }
    _exit(caught_exit);
}

// Until the reader of standard output has taken what was written: at most
// 10 s.
void drained() {
    for (int i = 0; i < 10000; i++) {
        int unread = 0;
        if (ioctl(1, FIONREAD, &unread) != 0 || unread == 0) return;
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
}

std::string started(int argc, char** argv) {
    std::string text = "run " + std::to_string(getpid()) + "\n";
    for (int i = 1; i < argc; i++) text += std::string("arg ") + argv[i] + "\n";
    text += "uid " + std::to_string(getuid()) + " " + std::to_string(geteuid()) + "\n";
    text += "gid " + std::to_string(getgid()) + " " + std::to_string(getegid()) + "\n";
    gid_t groups[256];
    int n = getgroups(256, groups);
    text += "groups";
    for (int i = 0; i < n; i++) text += " " + std::to_string(groups[i]);
    text += "\npgid " + std::to_string(getpgrp()) + "\n";
    const char* log = getenv("QV_STSN_LOG");
    text += std::string("log ") + (log ? log : "-") + "\nend\n";
    return text;
}

void writeTag(int argc, char** argv) {
    if (argc < 3) return;
    std::string dir = argv[2];
    size_t slash = dir.rfind('/');
    if (slash == std::string::npos || dir.empty()) return;
    std::ofstream tag(dir.substr(0, slash) + "/ckpt_tag");
    tag << dir.back() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    std::string self = argv[0];
    size_t slash = self.rfind('/');
    std::string folder = slash == std::string::npos ? "." : self.substr(0, slash);
    std::string name = slash == std::string::npos ? self : self.substr(slash + 1);
    journal_path = folder + "/" + name + ".journal";
    journal(started(argc, argv));

    std::ifstream script(folder + "/" + name + ".script");
    std::string line;
    while (std::getline(script, line)) {
        size_t blank = line.find(' ');
        std::string order = line.substr(0, blank);
        std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (order == "out") {
            writeAll(1, rest + "\n");
        } else if (order == "part") {
            writeAll(1, rest);
            drained();
        } else if (order == "err") {
            writeAll(2, rest + "\n");
        } else if (order == "bulk") {
            int fd = rest.compare(0, 3, "err") == 0 ? 2 : 1;
            long bytes = atol(rest.c_str() + 4);
            std::string row(63, 'x');
            row += "\n";
            std::string chunk;
            while ((long)chunk.size() < 65536) chunk += row;
            for (long left = bytes; left > 0; left -= (long)chunk.size())
                writeAll(fd, left >= (long)chunk.size() ? chunk : chunk.substr(0, (size_t)left));
        } else if (order == "tag") {
            writeTag(argc, argv);
        } else if (order == "catch") {
            caught_exit = atoi(rest.c_str());
            signal(SIGINT, onSignal);
            signal(SIGTERM, onSignal);
        } else if (order == "wait") {
            journal("waiting\n");
            alarm(60);
            pause();
        } else if (order == "exit") {
            return atoi(rest.c_str());
        }
    }
    return 0;
}
