#include "api/AcctMrgCommand.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "api/ApiProcess.h"
#include "config/Configuration.h"
#include "config/QvCluster.h"
#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/Machine.h"
#include "fwork/NetFile.h"
#include "fwork/NetRecordStream.h"
#include "fwork/OutboundTransAction.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

// The daemon's answers.
enum { DAEMON_REFUSED = -3, DAEMON_NO_FILE = -2, DAEMON_EMPTY = -1, DAEMON_FILE_FOLLOWS = 1 };
// The transfer's pieces, as the daemon's NetFile sends them: the byte
// count, pieces of an int length and its bytes, then 0 (or -1 when the
// sender could not read its file). Read here rather than by NetFile, which
// removes its file on a failure: the global file holds other hosts'
// records, and the free space is checked on the count before any byte is
// written.
const int END_OF_FILE = 0;

bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= (size_t)n;
    }
    return true;
}

// One request (49) and its answer on one connection.
class HistoryRequest : public OutboundTransAction {
public:
    HistoryRequest(bool reservation, int fd, const string& directory)
        : OutboundTransAction(GetHistoryCmd, SockStream), reservation(reservation), fd(fd), directory(directory) {
        origin = QV_XactCommand;
        destination = QV_XactSchedd;
    }

    void do_command() override {
        ran = true;
        QvStream& s = *stream;
        s.peerVersion(QV_PROTOCOL_VERSION);
        s.encode();
        int selector = reservation ? 1 : 0;
        if (!s.route(selector) || !s.endofrecord(TRUE)) {
            status = 0;
            return;
        }
        s.decode();
        int answer = 0;
        if (!s.route(answer)) {
            status = 0;
            return;
        }
        switch (answer) {
        case DAEMON_REFUSED: result = AcctMrgCommand::NOT_ADMINISTRATOR; break;
        case DAEMON_NO_FILE: result = AcctMrgCommand::NO_FILE; break;
        case DAEMON_EMPTY: result = AcctMrgCommand::EMPTY; break;
        case DAEMON_FILE_FOLLOWS: result = receive(s); break;
        default: result = AcctMrgCommand::RECEIVE_FAILED; break;
        }
        // Anything but a whole, stored file closes the connection without
        // an answer: the daemon keeps its file.
        status = result == AcctMrgCommand::TRANSFERRED ? 1 : 0;
    }

    ReInitRC_t reInit(int) override { return DEQUEUE; }

    bool ran = false;
    int result = AcctMrgCommand::NOT_SENT;
    uint64_t bytes = 0;

private:
    int receive(QvStream& s) {
        off_t before = lseek(fd, 0, SEEK_END);
        if (before < 0) return AcctMrgCommand::RECEIVE_FAILED;
        long long count = -1;
        if (!s.route(count) || count < 0) return AcctMrgCommand::RECEIVE_FAILED;
        struct statvfs fs;
        if (statvfs(directory.c_str(), &fs) == 0 &&
            (unsigned long long)count > (unsigned long long)fs.f_bavail * fs.f_frsize)
            return AcctMrgCommand::NO_SPACE;
        int rc = copyPieces(s, count);
        if (rc == AcctMrgCommand::TRANSFERRED && fdatasync(fd) != 0) rc = AcctMrgCommand::RECEIVE_FAILED;
        if (rc == AcctMrgCommand::TRANSFERRED) {
            s.skiprecord();
            s.encode();
            int ack = 1;
            if (!s.route(ack) || !s.endofrecord(TRUE)) rc = AcctMrgCommand::RECEIVE_FAILED;
        }
        if (rc != AcctMrgCommand::TRANSFERRED) {
            // What this host added goes, so that its records are neither
            // half in the file nor twice in it after the daemon keeps them.
            if (ftruncate(fd, before) != 0 || fdatasync(fd) != 0)
                dprintfx(D_ALWAYS, "The global history file could not be cut back: errno = %d\n", errno);
            return rc;
        }
        bytes = (uint64_t)count;
        return rc;
    }

    int copyPieces(QvStream& s, long long count) {
        std::unique_ptr<char[]> piece(new char[NetFile::PIECE_BYTES]);
        long long received = 0;
        for (;;) {
            int n = 0;
            if (!s.route(n)) return AcctMrgCommand::RECEIVE_FAILED;
            if (n == END_OF_FILE) return received == count ? AcctMrgCommand::TRANSFERRED : AcctMrgCommand::RECEIVE_FAILED;
            if (n < 0 || n > NetFile::PIECE_BYTES || n > count - received) return AcctMrgCommand::RECEIVE_FAILED;
            if (!xdr_opaque(s.stream, piece.get(), (u_int)n)) return AcctMrgCommand::RECEIVE_FAILED;
            if (!writeAll(fd, piece.get(), (size_t)n)) return AcctMrgCommand::RECEIVE_FAILED;
            received += n;
        }
    }

    bool reservation;
    int fd;
    string directory;
};

}  // namespace

AcctMrgCommand::AcctMrgCommand(const char* name, bool reservation_file)
    : theApiProcess(ApiProcess::create(1)), myName(name), reservation(reservation_file) {
    std::shared_ptr<const Configuration> config = theApiProcess->configuration();
    if (config) directory = config->text("GLOBAL_HISTORY");
}

int AcctMrgCommand::verifyConfig() {
    std::shared_ptr<const Configuration> config = theApiProcess->configuration();
    if (!theApiProcess->hasConfiguration() || !config) return -1;
    if (config->list("QUIVR_ADMIN").empty()) return -2;
    return 0;
}

void AcctMrgCommand::buildFileName() {
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M", &local);
    historyFile = directory + "/" + (reservation ? "reservation_globalhist." : "globalhist.") + stamp;
}

int AcctMrgCommand::sendTransaction(CommandTarget daemon, const char* host) {
    bytesXfer = 0;
    transactionReturnCode = NO_CONNECTION;
    if (daemon != QV_SCHEDD || host == nullptr) return transactionReturnCode;
    int mode = QvConfig::this_cluster ? QvConfig::this_cluster->CheckSetHistoryPermission() : 0660;
    int fd = open(historyFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        dprintfx(D_ALWAYS, "%s: Cannot open %s: errno = %d\n", myName.c_str(), historyFile.c_str(), errno);
        return transactionReturnCode = RECEIVE_FAILED;
    }
    // The mode whatever the umask, as the daemons' history files.
    fchmod(fd, mode);
    Machine* machine = Machine::get_machine(host);
    HistoryRequest* request = new HistoryRequest(reservation, fd, directory);
    request->get_ref("AcctMrgCommand::sendTransaction");
    if (machine != nullptr)
        Machine::queueTransaction(machine, "schedd", theApiProcess->configuredInt("SCHEDD_STREAM_PORT", 9605),
                                  request, SockStream, 0);
    if (request->ran) transactionReturnCode = request->result;
    bytesXfer = request->bytes;
    request->rel_ref("AcctMrgCommand::sendTransaction");
    close(fd);
    return transactionReturnCode;
}
