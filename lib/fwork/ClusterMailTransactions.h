// Mail between clusters. RemoteMailCmd (139) takes a mail to a job-queue
// daemon of the user's cluster, which mails the user there; ForwardMailCmd
// (149) takes it to a job-queue daemon of this cluster, which sends it on
// as 139. Both carry five strings (cluster, user, submit host, subject,
// message) and read one acknowledgement. A 139 that reaches no daemon of
// the cluster has this process mail its own administrators instead
// (QvNetProcess::sendLocalMailAdmin).
#ifndef QV_FWORK_CLUSTER_MAIL_TRANSACTIONS_H
#define QV_FWORK_CLUSTER_MAIL_TRANSACTIONS_H

#include <vector>

#include "fwork/RemoteReturnOutboundTransaction.h"
#include "util/String.h"

class QvStream;

struct ClusterMail {
    string cluster, user, submit_host, subject, message;

    // The five strings in order, each with the stream's string routine.
    // Encoding: 1 when all were written. Decoding reads on past a string
    // that cannot be read (it stays empty); `failed` names each such string
    // ("cluster", "user", "submitHost", "subject", "message").
    int route(QvStream& stream, std::vector<const char*>* failed = nullptr);
};

class RemoteMailOutboundTransaction : public RemoteReturnOutboundTransaction {
public:
    RemoteMailOutboundTransaction(const ClusterMail& mail, const std::vector<QvMachine*>& machines);
    void do_command() override;

protected:
    void giveUp() override;

private:
    ClusterMail mail;
};

class ForwardMailOutboundTransaction : public RemoteReturnOutboundTransaction {
public:
    ForwardMailOutboundTransaction(const ClusterMail& mail, QvMachine* schedd);
    void do_command() override;

private:
    ClusterMail mail;
};

#endif
