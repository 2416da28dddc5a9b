// A job query from another cluster answered by listing: this
// installation's job query command run with the identifiers the request
// names. Each identifier is its own argument and must have the form of a
// job or step identifier, so that none can become an option or two words.
#include <cctype>
#include <cerrno>
#include <cstring>

#include "QuivrProcess.h"
#include "WmDaemon.h"
#include "config/AdminIdentity.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/FileDesc.h"
#include "thread/Event.h"
#include "util/ArgList.h"
#include "util/Dprintf.h"
#include "util/ProcessCredentials.h"
#include "util/UserLookup.h"

namespace {

// Set number of the failure texts built here; the number within the set is the printed 2539 code
// less 825, so 2539-833 is message 8 and 2539-835 is message 10.
const int CATALOG_SET = 57;

// host.number or host.number.step: a host name (a letter or digit first,
// then letters, digits, '.', '-' and '_'), then one or two numbers.
bool isJobOrStepId(const string& id) {
    std::string s = id.c_str();
    // A first character of '-' fails here, and the character check that follows keeps out blanks,
    // slashes and quotes.
    if (s.empty() || !isalnum((unsigned char)s[0])) return false;
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-' && c != '_') return false;
    // The trailing numbers: one or two, each after a period.
    size_t end = s.size();
    int numbers = 0;
    // Read from the right, because a host name may itself hold periods. In "hostA.5.0" the passes
    // take "0" and then "5", leaving "hostA" as the host. In "node.site.5" the first pass takes
    // "5", the second meets "site", which is no number, and the loop stops with one number found.
    while (numbers < 2) {
        size_t dot = s.rfind('.', end - 1);
        // An empty last part ends the search, so "hostA.5." has no number counted and is refused.
        if (dot == std::string::npos || dot + 1 >= end) break;
        bool digits = true;
        for (size_t i = dot + 1; i < end; i++) digits = digits && isdigit((unsigned char)s[i]);
        if (!digits) break;
        numbers++;
        end = dot;
        // The next pass searches from end - 1, which would wrap to a huge value if end were 0.
        if (end == 0) return false;
    }
    return numbers > 0 && end > 0;
}

// Reads `fd` to its end into `text`, in pieces of up to 8192 bytes.
void readAll(FileDesc* fd, string& text) {
    // A null descriptor leaves the text as it was.
    if (fd == nullptr) return;
    char piece[8193];
    for (;;) {
        ssize_t n = fd->read(piece, sizeof piece - 1);
        // End of file and a read error both stop the loop here; what was read before is kept and
        // the caller isn't told which it was.
        if (n < 1) break;
        piece[n] = '\0';
        text += piece;
    }
}

}  // namespace

// Returns 0 once the command has been started, whatever its own exit code; its standard output and
// then its error output are appended to message. Otherwise message gets the failure text, and the
// result is the argument error (EINVAL for a malformed identifier), -1 when the binary fails an
// access test, or 1 when the process can't be opened.
int WmDaemon::qvqsProcess(const std::vector<string>& ids, const string& cluster, string& message) {
    string joined;
    for (const string& id : ids) joined += id + " ";
    dprintfx(D_ALWAYS, "(MUSTER) qvqsProcess entered with cluster = \"%s\" and step list = \"%s\"\n",
             cluster.c_str(), joined.c_str());
    string program = (QvConfig::this_cluster != nullptr ? QvConfig::this_cluster->text("BIN") : string()) +
                     "/qvrqueue";
    // Only for the log and the failure text. The child gets the separate arguments in args, never
    // this joined line.
    string command = program + " " + joined;

    ArgList args;
    int error = args.add(program.c_str());
    string refused = program;
    for (const string& id : ids) {
        if (error != 0) break;
        // One malformed identifier refuses the whole request before any process exists, and
        // refused then names it in the message.
        if (!isJobOrStepId(id)) {
            error = EINVAL;
            refused = id;
            break;
        }
        error = args.add(id.c_str());
    }
    if (error != 0) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, CATALOG_SET, 833 - 825,
                     "%1$s2539-833 The ArgList creation returned the error %2$d while creating the argument list to "
                     "process the remote qvq command: %3$s. The qvq -s command failed for the remote node in "
                     "cluster %4$s.\n",
                     "qvq: ", error, refused.c_str(), cluster.c_str());
        dprintfx(D_ALWAYS, "%s", message.c_str());
        return error;
    }

    const char* path = args.argv()[0];
    // The tests run in the order 0, 4, 1 and stop at the first that fails, so errno belongs to
    // that one.
    if (qv_accessx(path, 0, QV_ACCESS_ALL_MODES) == -1 || qv_accessx(path, 4, QV_ACCESS_ALL_MODES) == -1 ||
        qv_accessx(path, 1, QV_ACCESS_ALL_MODES) == -1) {
        // Copied at once, since the logging calls that follow may change errno.
        int saved = errno;
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, CATALOG_SET, 834 - 825,
                     "%1$s2539-834 The Schedd cannot access the Quiverstack qvq binary %2$s. The qvq -s command "
                     "failed for the remote node in cluster %3$s, errno=%4$d [%5$s].\n",
                     "", path, cluster.c_str(), saved, strerror(saved));
        dprintfx(D_ALWAYS, "%s", message.c_str());
        return -1;
    }

    int uid = -1, gid = -1;
    // A failed lookup sets both ids back to -1, so that a half-filled pair never reaches the
    // process object.
    if (qv_getUserID(VarrowUidName.c_str(), uid, gid) != 0) uid = gid = -1;
    QuivrProcess* process = new QuivrProcess(uid, gid);
    Event* exited = new Event();
    FileDesc* fds[3] = {nullptr, nullptr, nullptr};
    dprintfx(D_ALWAYS, "(MUSTER) qvqsProcess: Invoking qvq as a child process: %s\n", command.c_str());
    int result = 0;
    if (process->open(exited, fds, path, args.argv()) != 0) {
        dprintfToBuf(message, D_ALWAYS | D_CATALOG, CATALOG_SET, 835 - 825,
                     "%1$s2539-835 %2$s was requested on cluster %3$s, but an error occurred invoking the qvq "
                     "binary.\n",
                     "", command.c_str(), cluster.c_str());
        dprintfx(D_ALWAYS, "%s", message.c_str());
        result = 1;
    } else {
        delete fds[0];
        // Cleared after each delete because the loop at the end deletes all three entries again;
        // there it also frees whatever a failed open left behind.
        fds[0] = nullptr;
        readAll(fds[1], message);
        delete fds[1];
        fds[1] = nullptr;
        readAll(fds[2], message);
        delete fds[2];
        fds[2] = nullptr;
        // Waited for only after the output has been read to its end: a child blocked on a full
        // pipe would not exit.
        int status = exited->wait();
        // The wait status is split into signal (low 7 bits), core flag (0x80) and exit code (next
        // 8 bits): 0x0100 logs termsig 0 and retcode 1. It is logged but does not change the
        // result.
        dprintfx(D_ALWAYS, "(MUSTER) \"%s\" completed, termsig = %d, coredump = %d, retcode = %d\n", command.c_str(),
                 status & 0x7f, (status & 0x80) ? 1 : 0, (status >> 8) & 0xff);
    }
    delete process;
    delete exited;
    for (FileDesc* fd : fds) delete fd;
    return result;
}
