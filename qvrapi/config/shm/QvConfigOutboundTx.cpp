/*
 * Base of the configurator's transactions to the master daemon: it picks the host, bounds the
 * attempt and checks the reply. A sender starts with getFirstServer() and calls getNextServer()
 * after each failure, until the attempts are spent. A derived do_command() calls boundAttempt()
 * first and, where it expects an answer, requestAcknowledgement() and at the end vouched().
 */
#include "config/QvConfigOutboundTx.h"

#include "config/QvCluster.h"
#include "fwork/DaemonNames.h"
#include "fwork/FileDesc.h"
#include "fwork/InboundLimits.h"
#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityCredentials.h"
#include "util/Dprintf.h"

// By default there are as many attempts as hosts, one for each.
QvConfigOutboundTx::QvConfigOutboundTx(int code, SocketType type, const std::vector<string>& hosts)
    : OutboundTransAction(code, type), hosts(hosts), retry_max((int)hosts.size()) {
    origin = QV_XactConfigurator;
    destination = QV_XactMaster;
}

Machine* QvConfigOutboundTx::getFirstServer() {
    next_index = 0;
    retry_count = 0;
    return getNextServer();
}

Machine* QvConfigOutboundTx::getNextServer() {
    // The empty list is ruled out first, as the index and the modulo below need at least one host.
    if (hosts.empty() || exhausted()) return nullptr;
    current_name = hosts[next_index];
    // Wraps around, so that 5 attempts over 2 hosts go to 0, 1, 0, 1, 0.
    next_index = (next_index + 1) % (int)hosts.size();
    return Machine::get_machine(current_name.c_str());
}

OutboundTransAction::ReInitRC_t QvConfigOutboundTx::reInit(int) {
    // The sender compares this count before and after queueing: unchanged means that the attempt
    // succeeded.
    retry_count++;
    return DEQUEUE;
}

int QvConfigOutboundTx::servicePort() {
    int port = QvCluster::getServicePort(MasterConfigService, SockStream);
    return port < 0 ? 9601 : port;
}

bool QvConfigOutboundTx::vouched(const std::string& reply_bytes) {
    std::string why;
    // `reply_bytes` must hold the values read so far in the order they came, or the check cannot
    // match.
    if (SecurityCredentials::verifyReply(*stream, routeFlag(), reply_bytes, daemon_uid, why)) return true;
    dprintfx(D_ALWAYS, "%s: The reply of %s is not vouched for (%s); it counts as no answer.\n",
             dprintf_command(), current_name.c_str(), why.c_str());
    status = 0;
    return false;
}

void QvConfigOutboundTx::boundAttempt() {
    FileDesc* fd = stream ? stream->fileDesc() : nullptr;
    if (fd != nullptr) fd->limitTo(ATTEMPT_SECONDS);
}

QvConfigOutboundTx::ReplyBudget::ReplyBudget(QvStream& s) : stream(s) {
    int bytes = InboundLimits::current().transaction_bytes;
    // A negative limit would turn into a huge size_t, so it is passed as 0.
    stream.decodeBudget().setTransactionBytes(bytes > 0 ? (size_t)bytes : 0);
}

QvConfigOutboundTx::ReplyBudget::~ReplyBudget() { stream.decodeBudget().release(); }

bool QvConfigOutboundTx::requestAcknowledgement(const char* label, int& ack, std::string& read) {
    const DebugFlags D_CONFIG = (DebugFlags)0x80000;
    const char* host = current_name.c_str();
    status = stream->endofrecord(TRUE);
    if (!status) {
        dprintfx(D_ALWAYS, "%s: Cannot send end of record to %s.\n", label, host);
        return false;
    }
    dprintfx(D_CONFIG, "%s: ConfigStats transaction sent.\n", label);
    // The request ended with the record above; from here the same stream is read.
    stream->decode();
    status = stream->route(ack);
    if (!status) {
        dprintfx(D_ALWAYS, "%s Error receiving acknowledgement from %s.\n", label, host);
        return false;
    }
    dprintfx(D_CONFIG, "%s: ConfigStats acknowledgement, %d, received.\n", label, ack);
    // The number joins the bytes that vouched() checks later. True means only that one arrived;
    // the caller judges its value.
    SecurityCredentials::xdrInt(read, ack);
    return true;
}
