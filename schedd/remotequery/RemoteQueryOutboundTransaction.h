// The base of the queries another cluster's command asks through this
// inbound daemon: the command's query parameters (owned), the attempts
// made, the return code the final reply will carry and the texts of the
// failed attempts, which become the reply's messages. Each attempt is one
// do_command; after the last allowed failure reInit sends the command one
// final reply with no objects, so a query always ends with exactly one
// final reply (a finish that fails after a reply went counts as failed).
#ifndef QV_SCHEDD_REMOTE_QUERY_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_REMOTE_QUERY_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "job/ReturnData.h"
#include "util/String.h"

class QueryParms;
class RemoteCmdParms;

// "[host]->[cluster:outbound]->[cluster:inbound]" (and "->[host]" when the
// request names a host of the target cluster): what heads every text.
string makeQueryDebugHeader(RemoteCmdParms* parms);

class RemoteQueryOutboundTransaction : public OutboundTransAction {
public:
    // Takes over `parms` (released with the transaction). `target` names
    // the peer in the texts ("central manager", "Schedd").
    RemoteQueryOutboundTransaction(int code, QueryParms* parms, int retries, const char* target);
    ~RemoteQueryOutboundTransaction() override;

    ReInitRC_t reInit(int attempts) override;

    // The label of the reference each attempt holds on its reply.
    static constexpr const char* REPLY_LABEL = "RemoteQueryOutboundTransaction";

    int retryCount() const { return retry_count; }
    int retryMax() const { return retry_max; }
    const string& debugMessages() const { return debug_messages; }

protected:
    // The command's routing data (never null: a query without it is not built).
    RemoteCmdParms& route() const;
    // Formats a 2539 text after the debug header, logs it as "(MUSTER)
    // <function>: <text>" and, when `keep`, adds it to debug_messages.
    void note(const char* function, bool keep, int id, const char* format, ...)
        __attribute__((format(printf, 5, 6)));
    // Step 2 of an attempt: the query parameters and the end of the record.
    // False (status 0) when either fails; `keep_eor` keeps the end-of-record
    // text in debug_messages.
    bool sendParms(const char* function, bool keep_eor = true);
    // Fills `reply` (final, transaction_rc, the command's host and port,
    // the messages when `with_messages`) and sends it home.
    void sendReply(ReturnData* reply, bool with_messages = true);
    // The final reply after the retries ran out; the default sends an
    // empty reply of the query's kind with the messages.
    virtual void sendGiveUp();
    // A new empty reply of the query's kind with one reference for the caller.
    virtual ReturnData* makeReply() = 0;
    template <class R>
    static R* newReply() {
        R* reply = new R(CMD_FROM_REMOTE_SCHEDD);
        reply->get_ref(REPLY_LABEL);
        return reply;
    }
    // Whether reInit keeps the attempt's code instead of -9.
    virtual bool keepsCodeOnGiveUp() const { return false; }

    QueryParms* query_parms;
    int retry_count = 0;
    int retry_max;
    int transaction_rc = 0;
    string debug_messages;
    string header;  // the debug header and ": ", built by each attempt
    bool with_header = true;  // the jobs query heads its texts with nothing
    const char* target_word;
};

#endif
