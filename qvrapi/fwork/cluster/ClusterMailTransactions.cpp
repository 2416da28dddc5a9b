/*
 * Carries one mail, five strings long, to a job-queue daemon as a single record and then reads the
 * receiver's acknowledgement. Both transactions run the same exchange and leave its outcome in
 * status. The one for another cluster goes through a list of machines and, once that is used up,
 * hands the mail to the local process for the administrators; the forwarding one has a list of one
 * machine.
 */
#include "fwork/ClusterMailTransactions.h"

#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "util/Dprintf.h"

// The table order is the order on the wire, so sender and receiver must share it. Encoding stops
// at the first failure. Decoding goes on: if only the subject cannot be read, it becomes empty,
// "subject" is added to failed, the other four keep their values, and the result is still 0.
int ClusterMail::route(QvStream& stream, std::vector<const char*>* failed) {
    struct Field {
        string* value;
        const char* name;
    } fields[] = {{&cluster, "cluster"},   {&user, "user"},       {&submit_host, "submitHost"},
                  {&subject, "subject"},   {&message, "message"}};
    int all = 1;
    for (Field& f : fields) {
        if (stream.route(*f.value)) continue;
        all = 0;
        if (stream.op() == XDR_ENCODE) return 0;
        *f.value = string();
        if (failed) failed->push_back(f.name);
    }
    return all;
}

namespace {

// One attempt: the five strings, then the receiver's acknowledgement.
int sendMail(OutboundTransAction& t, QvStream& stream, ClusterMail& mail) {
    stream.encode();
    stream.routeFlag(t.routeFlag());
    if (!mail.route(stream) || !stream.endofrecord(TRUE)) return 0;
    stream.decode();
    int ack = 0;
    // What counts is that an acknowledgement was read; its value in ack is not looked at.
    return t.receive_ack(ack) > 0 ? 1 : 0;
}

}  // namespace

RemoteMailOutboundTransaction::RemoteMailOutboundTransaction(const ClusterMail& m,
                                                             const std::vector<QvMachine*>& machines)
    : RemoteReturnOutboundTransaction(RemoteMailCmd, machines), mail(m) {}

void RemoteMailOutboundTransaction::do_command() { status = sendMail(*this, *stream, mail); }

void RemoteMailOutboundTransaction::giveUp() {
    dprintfx(D_ALWAYS, "(MUSTER) RemoteMailOutboundTransaction: No Schedd of cluster %s could be reached; "
                       "the mail \"%s\" for %s goes to this cluster's administrators.\n",
             mail.cluster.c_str(), mail.subject.c_str(), mail.user.c_str());
    // Without a process object the log line above is the one trace of the mail.
    if (QvNetProcess* process = QvNetProcess::theQvNetProcess)
        process->sendLocalMailAdmin(mail.cluster, mail.user, mail.submit_host, mail.subject, mail.message);
}

ForwardMailOutboundTransaction::ForwardMailOutboundTransaction(const ClusterMail& m, QvMachine* schedd)
    : RemoteReturnOutboundTransaction(ForwardMailCmd, std::vector<QvMachine*>{schedd}), mail(m) {
    // Replaces the Schedd origin that the base constructor has set.
    origin = QV_XactIgnore;
}

void ForwardMailOutboundTransaction::do_command() { status = sendMail(*this, *stream, mail); }
