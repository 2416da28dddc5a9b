// A job modification that came from another cluster (JobModifyCmd, 35),
// from this cluster's inbound daemon to its central manager. The record
// keeps the command code and verification data it arrived with. An ack of
// 0 is answered to the command as sent; any other ack is followed by the
// central manager's error record (acks, step ids and, from a peer of
// version 150 on, error texts), which goes to the command whole. Both go
// as a ModifyReturnData through the origin cluster's outbound daemon. One
// attempt and three retries.
#ifndef QV_SCHEDD_MODIFY_CMD_OUTBOUND_TRANSACTION_H
#define QV_SCHEDD_MODIFY_CMD_OUTBOUND_TRANSACTION_H

#include "fwork/OutboundTransAction.h"
#include "util/String.h"

class QvModifyParms;
class ReturnData;

class ModifyCmdOutboundTransaction : public OutboundTransAction {
public:
    // Holds a reference on `parms`.
    explicit ModifyCmdOutboundTransaction(QvModifyParms* parms);
    ~ModifyCmdOutboundTransaction() override;
    ModifyCmdOutboundTransaction(const ModifyCmdOutboundTransaction&) = delete;
    ModifyCmdOutboundTransaction& operator=(const ModifyCmdOutboundTransaction&) = delete;

    void do_command() override;
    ReInitRC_t reInit(int attempts) override;

private:
    // Reads the error record that follows a non-zero ack into `reply`.
    bool readErrorRecord(ReturnData* reply);
    // Sends `reply` (return code, message) to the waiting command.
    void answer(ReturnData* reply, int rc, const string& message);

    QvModifyParms* modifyparms;
    int retry_count = 0;
    int retry_max = 3;
    int transaction_rc = 0;
};

#endif
