#include "GetHistoryInboundTransaction.h"

#include <errno.h>

#include "HistoryFile.h"
#include "JobHistoryFile.h"
#include "ReservationHistoryFile.h"
#include "WmDaemon.h"
#include "fwork/NetFile.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

namespace {

enum { NOT_AUTHORISED = -3, NO_FILE = -2, EMPTY_FILE = -1, FILE_FOLLOWS = 1 };
// Peers above this version say which file they want.
const int SELECTOR_VERSION = 89;

// The answer int and the end of the record, flushed.
int sendAnswer(QvStream& stream, int answer) {
    stream.encode();
    return stream.route(answer) && stream.endofrecord(TRUE);
}

}  // namespace

void GetHistoryInboundTransaction::do_command() {
    dprintfx(D_COMMAND, "@@@ GET_HISTORY\n");
    QvStream& s = *stream;
    int answer = 0;
    // Whoever is answered may empty the file: the verified identity decides,
    // never a name in the request.
    if (!QvNetProcess::verify_sec_admin(s)) {
        dprintfx(D_ALWAYS, "GET_HISTORY: Username failed to match admin names.\n");
        answer = NOT_AUTHORISED;
    }
    int reservation = 0;
    if (remoteVersion() > SELECTOR_VERSION && !(status = s.route(reservation))) return;

    HistoryFile* file = nullptr;
    if (answer == 0) {
        WmDaemon* daemon = WmDaemon::theWmDaemon;
        if (reservation != 0) {
            dprintfx(D_JOB | D_RESERVATION, "GET_HISTORY(RES): get reservation history file.\n");
            file = daemon->reservationHistoryFile();
        } else {
            dprintfx(D_JOB, "GET_HISTORY: get job history file.\n");
            file = daemon->jobHistoryFile();
        }
        answer = file != nullptr ? file->init() : NO_FILE;
    }

    int truncate = 0;
    int ack = 0;
    switch (answer) {
    case NOT_AUTHORISED:
        status = sendAnswer(s, answer);
        dprintfx(D_ALWAYS, "GET_HISTORY:  User is not authorized. \n");
        return;
    case NO_FILE:
        status = sendAnswer(s, answer);
        dprintfx(D_ALWAYS, "GET_HISTORY:  No history file available. \n");
        break;
    case EMPTY_FILE:
        status = sendAnswer(s, answer);
        dprintfx(D_ALWAYS, "GET_HISTORY: History file has a length of 0, file not sent.\n");
        break;
    default: {
        s.skiprecord();
        s.encode();
        NetFile transfer(file->path(), file->fileDesc(), s);
        long long sent = (status = s.route(answer)) ? transfer.send() : -1;
        if (sent < 0) {
            dprintfx(D_ALWAYS, "GET_HISTORY: Error sending history file. errno = %d\n", errno);
            status = 0;
            break;
        }
        dprintfx(D_JOB, "GET_HISTORY: Sent %s bytes.\n", string(sent).c_str());
        // The requester's answer is a record of its own.
        s.decode();
        status = s.route(ack);
        if (status) {
            truncate = ack;
            s.skiprecord();
        }
        break;
    }
    }
    dprintfx(D_JOB, "GET_HISTORY: trunc = %i ack = %i RemoteVersion = %i\n", truncate, ack, -1);
    // A transfer cut off by the deadline ends here too: the file keeps its
    // records and the lock is free for the next append.
    if (file != nullptr) file->complete(truncate);
}

int GetHistoryInboundTransaction::validateFailure() {
    int answer = NO_FILE;
    dprintfx(D_JOB, "GET_HISTORY: Validation check failed, returning %d size.\n", answer);
    status = sendAnswer(*stream, answer);
    if (!status) dprintfx(D_ALWAYS, "GET_HISTORY: Cannot send file size.\n");
    return status;
}
