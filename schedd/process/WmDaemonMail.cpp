// Mail the job-queue daemon sends to the administrators.
#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "WmDaemon.h"
#include "config/Configuration.h"
#include "util/Dprintf.h"
#include "util/LocalMailer.h"

namespace {

// The end of the daemon's log for a mail: at most this many bytes, from the
// first whole line on.
const off_t LOG_TAIL_BYTES = 4096;

// Each failure, whether an empty path, a log that cannot be opened or a read that yields nothing,
// gives an empty string, so the caller still sends its mail, only without the log.
string logTail(const string& path) {
    string tail;
    if (path.empty()) return tail;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return tail;
    off_t size = lseek(fd, 0, SEEK_END);
    // A log of 10000 bytes is read from offset 5904, its last 4096 bytes; one of 3000 bytes is
    // read whole from 0.
    off_t start = size > LOG_TAIL_BYTES ? size - LOG_TAIL_BYTES : 0;
    std::vector<char> buffer(size - start);
    ssize_t n = size > start ? pread(fd, buffer.data(), buffer.size(), start) : 0;
    close(fd);
    if (n <= 0) return tail;
    string text(buffer.data(), (int)n);
    // A start past 0 can fall inside a line, so everything up to the first newline is dropped;
    // with no newline in the tail, nothing is kept.
    if (start > 0) {
        int line = text.find('\n');
        text = line < 0 ? string() : text.substr(line + 1);
    }
    return text;
}

}  // namespace

void WmDaemon::sendSslFailureMail() {
    dprintfx(D_MULTICLUSTER, "Reporting SSL initialization failure to administrators.\n");
    std::shared_ptr<const Configuration> config = configuration();
    string admins;
    if (config) {
        for (const string& name : config->list("QUIVR_ADMIN")) {
            if (!admins.empty()) admins += " ";
            admins += name;
        }
    }
    LocalMailer mail;
    if (mail.initialize(admins, string(), string("Quiverstack Problem")) != 0) return;
    mail.append_line(
        "Quiverstack is unable to initialize the SSL security environment on machine %s.\n"
        "Multicluster processing will be disabled on the machine.\n\n",
        myHostName().c_str());
    string log;
    form_logfilename(log);
    string tail = logTail(log);
    // The log goes in as an argument, not as the format, so a percent sign in it is not taken for
    // a conversion.
    if (!tail.empty()) mail.append_line("%s", tail.c_str());
    mail.send();
}
