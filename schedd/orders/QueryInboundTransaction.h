// A query command's request for jobs (code 31): all of them, those of some
// users, or some jobs and steps by id, each job coded for the command
// (route word 0x2100001f), then the ending integer. The requester is the
// connection's verified user, never the name the request carries.
#ifndef QV_SCHEDD_QUERY_INBOUND_TRANSACTION_H
#define QV_SCHEDD_QUERY_INBOUND_TRANSACTION_H

#include "fwork/QvUserCommand.h"
#include "fwork/Vector.h"
#include "util/String.h"

class QueryParms;

class QueryInboundTransaction : public QvUserCommand {
public:
    enum { QUERY_ALL = 1, QUERY_JOBID = 2, QUERY_STEPID = 4, QUERY_USER = 8 };

    QueryInboundTransaction(QvStream& stream, Machine* machine) : QvUserCommand(stream, machine) {}
    ~QueryInboundTransaction() override;

    void do_command() override;
    // The by-step-id form sends each job with only its named steps.
    int enableRoute(Element* element) override;
    // A peer that fails the check gets 1 and the end of the record.
    int validateFailure() override;

    QueryParms* parms() const { return qu_parms; }
    Vector<string> stepid_list;

private:
    QueryParms* qu_parms = nullptr;
};

#endif
