// A transaction to the configuration hosts the master file names
// (QuivrConfigHosts): the sender takes a host with getFirstServer, queues
// the transaction on that host's master configuration service and, while
// the attempt fails, takes the next with getNextServer, round the list in
// its order. Every failed attempt counts (reInit, which drops it from the
// host's queue so the sender can try the next); once the count reaches the
// maximum there is no next host. The maximum is one pass over the list
// unless set. One sender thread (a single-threaded program).
#ifndef QV_CONFIG_QV_CONFIG_OUTBOUND_TX_H
#define QV_CONFIG_QV_CONFIG_OUTBOUND_TX_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class Machine;
class QvStream;

class QvConfigOutboundTx : public OutboundTransAction {
public:
    // Each attempt's connection and reply, seconds: a run over silent hosts
    // ends well within the minute a reader waits for the configurator.
    enum { ATTEMPT_SECONDS = 10 };

    QvConfigOutboundTx(int code, SocketType type, const std::vector<string>& hosts);

    // The first host (and the count started again), or null with none.
    Machine* getFirstServer();
    // The host after the last one taken, going round; null once the failed
    // attempts reach the maximum.
    Machine* getNextServer();
    // The host last taken, null before one.
    const string& currentServer() const { return current_name; }
    // Counts the failed attempt; DEQUEUE, so the sender tries the next host.
    ReInitRC_t reInit(int attempts) override;

    int retryCount() const { return retry_count; }
    int retryMax() const { return retry_max; }
    void setRetryMax(int max) { retry_max = max; }
    // Every allowed attempt failed.
    bool exhausted() const { return retry_count >= retry_max; }

    // The master configuration service's port: the services database's,
    // else 9601.
    static int servicePort();

    // Besides root, the user whose reply credentials are taken (the
    // daemons' user, QuivrUserid); -1: root alone.
    void setDaemonUid(uid_t uid) { daemon_uid = uid; }

protected:
    // Reads and checks the credential that ends the reply, whose values
    // read so far are `reply_bytes` (XDR). A reply nobody vouched for
    // counts as no answer: the attempt fails (logged).
    bool vouched(const std::string& reply_bytes);
    // Ends the (empty) request and reads the acknowledgement into `ack`,
    // its XDR bytes into `read`; false (status 0, logged under `label`) when
    // either fails.
    bool requestAcknowledgement(const char* label, int& ack, std::string& read);
    // Bounds this attempt's reads and writes by ATTEMPT_SECONDS.
    void boundAttempt();
    // A reply is read before anything vouches for it: while one lives, the
    // stream reads no more than a transaction received from outside.
    struct ReplyBudget {
        QvStream& stream;
        explicit ReplyBudget(QvStream& s);
        ~ReplyBudget();
    };

    std::vector<string> hosts;
    int next_index = 0;
    string current_name;
    int retry_count = 0;
    int retry_max;
    uid_t daemon_uid = (uid_t)-1;
};

#endif
