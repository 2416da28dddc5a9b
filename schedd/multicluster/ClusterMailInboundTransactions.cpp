/*
 * Two receiving handlers share readMail, which decodes the five strings, logs the fields that
 * failed and moves past the record. RemoteMailInboundTransaction then hands the mail to this
 * cluster's daemon, while ForwardMailInboundTransaction looks up the daemons of the named cluster
 * and queues an outbound transaction for them. Both acknowledge before passing the mail on, so a 1
 * says that the request was taken in, not that the mail was delivered.
 */
#include "ClusterMailInboundTransactions.h"

#include <vector>

#include "config/MClusterLists.h"
#include "fwork/ClusterMailTransactions.h"
#include "fwork/QvStream.h"
#include "process/WmDaemon.h"
#include "util/Dprintf.h"

namespace {

// Reads the five strings, logging each failed one with `failure` (a format
// taking the prefix and the field's name) and each value read.
ClusterMail readMail(QvStream& stream, const char* prefix, const char* failure, bool log_values) {
    ClusterMail mail;
    std::vector<const char*> failed;
    stream.decode();
    mail.route(stream, &failed);
    for (const char* field : failed) dprintfx(D_ALWAYS, failure, prefix, field);
    // The forwarding handler passes false because it logs the values itself, once it has found
    // daemons to send to.
    if (log_values)
        dprintfx(D_MULTICLUSTER,
                 "%s: Received cluster %s, user %s, submitHost %s, subject %s, message %s.\n", prefix,
                 mail.cluster.c_str(), mail.user.c_str(), mail.submit_host.c_str(), mail.subject.c_str(),
                 mail.message.c_str());
    stream.skiprecord();
    return mail;
}

}  // namespace

void RemoteMailInboundTransaction::do_command() {
    const char* prefix = "(MUSTER) RemoteMailInboundTransaction";
    dprintfx(D_MULTICLUSTER, "%s: Receiving RemoteMailCmd.\n", prefix);
    ClusterMail mail = readMail(*stream, prefix, "%s: Error routing %s.\n", true);
    status = send_ack(1);
    if (!status) dprintfx(D_ALWAYS, "%s: Error sending ack to remote inbound Schedd.\n", prefix);
    // The null last argument names no cluster; the output file transactions pass the submitting
    // cluster there.
    if (WmDaemon* daemon = WmDaemon::theWmDaemon)
        daemon->sendRemoteMail(mail.user, mail.submit_host, mail.subject, mail.message, nullptr);
}

void ForwardMailInboundTransaction::do_command() {
    const char* prefix = "ForwardMailInboundTransaction";
    dprintfx(D_MULTICLUSTER, "%s: Receiving ForwardMailCmd.\n", prefix);
    ClusterMail mail = readMail(*stream, prefix, "%s: Error receiving %s.\n", false);
    status = send_ack(1);
    if (!status) dprintfx(D_ALWAYS, "%s: Error sending ack to remote inbound Schedd.\n", prefix);
    SimpleVector<QvMachine*> list;
    // The acknowledgement has already gone, so the sender is not told when the lookup fails and
    // the mail goes no further.
    if (getRemoteScheddList(mail.cluster, list) != 0) return;
    std::vector<QvMachine*> machines;
    for (int i = 0; i < list.size(); i++) machines.push_back(list[i]);
    dprintfx(D_MULTICLUSTER,
             "(MUSTER) RemoteMailOutboundTransaction: user = %s, submitHost = %s , message = %s and subject = %s\n",
             mail.user.c_str(), mail.submit_host.c_str(), mail.message.c_str(), mail.subject.c_str());
    (new RemoteMailOutboundTransaction(mail, machines))->queueOnFirst();
}
