/*
 * Codes the status of a set of machines into memory once, then sends those bytes as often as
 * needed. The constructor settles the destination, turns the pairs into a list of distinct
 * machines and calls buffer(), which fills _data through _bufStream. do_command only sends _data
 * and waits for the answer, so it takes no machine lock.
 */
#include "SendHeartbeatStatus.h"

#include <cstdlib>

#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/RouteWord.h"
#include "util/Dprintf.h"

SendHeartbeatStatus::SendHeartbeatStatus(const Pairs& pairs, int dest)
    : OutboundTransAction(SendHeartbeatStatusCmd, SockStream), _machinesToRoute(0, 5), _bufStream(&_data, XDR_ENCODE) {
    dprintfx(D_JOB, "SendHeartbeatStatus: Constructor.\n");
    origin = QV_XactRegMgr;
    if (dest == QV_XactCM) {
        destination = QV_XactCM;
        _destinationStr = "central manager";
    } else if (dest == QV_XactResd) {
        destination = QV_XactResd;
        _destinationStr = "resource manager";
    } else {
        destination = QV_XactIgnore;
        _destinationStr = "invalid daemon name";
    }
    const char* label = "SendHeartbeatStatus::SendHeartbeatStatus(const Pairs&, int)";
    for (const std::pair<string, string>& p : pairs) {
        Machine* found = Machine::find_machine(p.first.c_str(), 1);
        // Nothing was found, so there is no reference to give back.
        if (found == nullptr) continue;
        QvMachine* machine = dynamic_cast<QvMachine*>(found);
        bool listed = false;
        // The scan keeps the first mention: hostC, hostD, hostC gives hostC, hostD. It also runs
        // for a record that is not a QvMachine, whose null pointer is kept out by the next line.
        for (int i = 0; i < _machinesToRoute.size() && !listed; i++) listed = _machinesToRoute[i] == machine;
        if (machine != nullptr && !listed) _machinesToRoute.insert(machine);
        // The lookup's reference is released whether or not the machine was listed; the list
        // itself holds none.
        found->rel_ref(label);
    }
    buffer();
}

// The bytes belong to this object through all attempts; the pointer is null if nothing was ever
// buffered.
SendHeartbeatStatus::~SendHeartbeatStatus() { free(_data.dptr); }

void SendHeartbeatStatus::buffer() {
    const char* label = "void SendHeartbeatStatus::buffer()";
    // While the records are coded, the memory stream bears the route word of this transaction; it
    // is set back to 0 at the end.
    _bufStream.routeFlag(routeWord(QV_XactRegMgr, destination, SendHeartbeatStatusCmd));
    int count = _machinesToRoute.size();
    bool ok = _bufStream.route(count);
    if (!ok) dprintfx(D_ALWAYS, "SendHeartbeatStatus: Failed to buffer number of machines %d.\n", count);
    for (int i = 0; ok && i < count; i++) {
        QvMachine* machine = _machinesToRoute[i];
        // One shared lock spans the name and the record, so no writer can change the machine
        // between them. A failure ends the loop only after the unlock below.
        machine->shareLockMachine(label);
        string name = machine->getName();
        if (!(ok = _bufStream.route(name))) {
            dprintfx(D_ALWAYS, "SendHeartbeatStatus: Failed to buffer machine name %s.\n", name.c_str());
        } else {
            dprintfx(D_JOB, "SendHeartbeatStatus: Routed machine name %s into data buffer.\n", name.c_str());
            Element* element = machine;
            if (!(ok = _bufStream.route(element)))
                dprintfx(D_ALWAYS, "SendHeartbeatStatus: Failed to buffer machine %s.\n", name.c_str());
            else
                dprintfx(D_JOB, "SendHeartbeatStatus: Routed machine 0x%p into data buffer.\n", (void*)machine);
        }
        machine->unlockMachine(label);
    }
    if (ok) {
        dprintfx(D_JOB, "SendHeartbeatStatus: Routed %d machine(s) into data buffer.\n", count);
        ok = _bufStream.close();
    }
    _bufStream.routeFlag(0);
    // True only if the count, every name and record and the closing of the stream succeeded.
    _buffered = ok;
}

void SendHeartbeatStatus::dropUnbuffered() {
    string names;
    for (int i = 0; i < _machinesToRoute.size(); i++) {
        if (i > 0) names += " ";
        names += _machinesToRoute[i]->getName();
    }
    dprintfx(D_ALWAYS, "SendHeartbeatStatus: the status of %s is not sent to the %s.\n", names.c_str(),
             _destinationStr.c_str());
    // A transaction that was not queued has no holder: taking a reference and dropping it lets the
    // count fall to zero and releases the object. It must not be used after this.
    get_ref("SendHeartbeatStatus::dropUnbuffered");
    rel_ref("SendHeartbeatStatus::dropUnbuffered");
}

void SendHeartbeatStatus::do_command() {
    dprintfx(D_COMMAND, "SendHeartbeatStatus OutboundTransaction\n");
    stream->encode();
    if (!(status = stream->route(_data))) {
        dprintfx(D_ALWAYS, "SendHeartbeatStatus: Failed to send adapter heartbeat status to %s.\n",
                 _destinationStr.c_str());
        return;
    }
    if (!(status = stream->endofrecord(TRUE))) {
        dprintfx(D_ALWAYS, "SendHeartbeatStatus: Failed to send endofrecord to %s.\n", _destinationStr.c_str());
        return;
    }
    int ack = -1;
    // The status depends on the answer having arrived, not on its value, so a lost answer counts
    // as a failed attempt even if the peer took the body.
    if (!(status = receive_ack(ack)))
        dprintfx(D_ALWAYS, "SendHeartbeatStatus: Failed to receive acknowledgement from %s.\n",
                 _destinationStr.c_str());
}
