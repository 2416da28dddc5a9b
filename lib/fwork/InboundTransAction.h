// A received transaction: built by CommandDriver<T>::run on the stream the
// record arrived on, for the machine that sent it. The driver holds the one
// reference for the length of the run; a handler that hands the transaction
// to another thread takes a reference of its own first. The stream and the
// machine are not owned (the connection's thread owns the stream, the
// registry the machine) and must outlive the run.
#ifndef QV_FWORK_INBOUND_TRANS_ACTION_H
#define QV_FWORK_INBOUND_TRANS_ACTION_H

#include <atomic>

#include "fwork/TransAction.h"

class Machine;
class QvStream;

class InboundTransAction : public TransAction {
public:
    InboundTransAction(QvStream& stream, Machine* machine);
    ~InboundTransAction() override;

    // Every element is sent.
    int enableRoute(Element* element) override;
    // The sending machine's last known version; 230 without a machine.
    int remoteVersion() override;
    // The route word that arrived on the stream.
    int routeFlag() override;

    // The command driver's gate: nonzero refuses the transaction before
    // its body runs (a subclass limits who may send it); 0 here (accept
    // every sender).
    virtual int commandFilter();
    // Run instead of the body when the peer check fails: sends whatever
    // reply the peer waits for and stores the result in the status. Here:
    // sets the status to 1, sends nothing and returns 1.
    virtual int validateFailure();

    // The acknowledgement of a handler: one XDR int, then the end of the
    // record, flushed. Returns the xdr_int result when it fails, else the
    // end-of-record result.
    int send_ack(int ack);
    static int send_ack(QvStream& stream, int ack);

    // The third argument of the driver's run, passed through unchanged.
    void setParm(void* parm) { parameter = parm; }
    void* getParm() const { return parameter; }

    QvStream* getStream() const { return stream; }
    Machine* getMachine() const { return machine; }

    // The check of the peer that reExecute makes before the body; nonzero
    // accepts, null accepts every peer. The default is the credential check
    // (SecurityCredentials::peerCheck); SecurityCredentials::enable(false)
    // clears it.
    typedef int (*PeerCheck)(InboundTransAction& transaction);
    static std::atomic<PeerCheck> peerCheck;

protected:
    QvStream* stream;
    Machine* machine;
    void* parameter;
};

#endif
