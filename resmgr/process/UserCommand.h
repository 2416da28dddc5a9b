// The base of the resource manager's user queries (jobs, machines, machine
// groups, regions, clusters, energy tags and the masters' request for the
// active job-queue daemons): the request's selection lists and filter
// state, filled by each query's body from the parameters it decodes, the
// step filter and the integer that ends every reply. A query lives for one
// driver run on the connection's thread; it owns its lists, not the steps or
// elements they name.
#ifndef QV_RESMGR_USER_COMMAND_H
#define QV_RESMGR_USER_COMMAND_H

#include "fwork/QvUserCommand.h"
#include "fwork/Vector.h"
#include "util/String.h"

class Element;
class QueryParms;
class Step;

class UserCommand : public QvUserCommand {
public:
    // The query flags the resource manager's queries act on.
    enum {
        QUERY_ALL = 1,
        QUERY_JOBID = 0x2,
        QUERY_STEPID = 0x4,
        QUERY_USER = 0x8,
        QUERY_GROUP = 0x10,
        QUERY_CLASS = 0x20,
        QUERY_HOST = 0x40,
        QUERY_MEDIUM = 0x40000,
        QUERY_ENERGY = 0x100000
    };

    UserCommand(QvStream& stream, Machine* machine);
    ~UserCommand() override;

    // The step filter of the selection; every step passes here.
    virtual int check_step(Step* step);

    // Ends the reply: the integer element that tells the requester whether
    // it is an administrator, then the end of the record (flushed). Failures
    // are logged and the reply goes on as far as it can.
    void send_ending_integer();
    // The integer: 0 when the body left CmdUser empty; on a verified
    // connection 1 only when the verified user is an administrator, whatever
    // name the request claims; without a credential, 1 when CmdUser is
    // named on the administrator list.
    int endingInteger() const;

    // ---- selecting cached steps and writing their jobs ----
    // Each step a selection appends carries one reference for the query,
    // which release_refs gives back.
    // The accepted steps of every job of CmdJobList, in order.
    void scan_cmdjoblist(Vector<Step*>* steps);
    // The accepted steps of CmdStepList that are cached, in order.
    void scan_cmdsteplist(Vector<Step*>* steps);
    // Writes each job of `steps` once, in the order of its first step,
    // route word origin resource manager, destination command and `code`,
    // with step_ids_list naming the steps that may go out. Each job is
    // written with a reference and its read lock held; a job its steps let
    // go of meanwhile is passed over. 1, or 0 when a write failed (the
    // remaining jobs are not written).
    int route_joblist(Vector<Step*>* steps, int code);
    void release_refs(Vector<Step*>* steps);

    // The request of a job query or summary (`name` for the log), read
    // from the stream into a new QueryParms the caller releases; null,
    // logged, when it cannot be read.
    QueryParms* receiveQueryParms(const char* name);
    // With QUERY_USER_VALIDATION on, whether the requesting user is valid
    // here; a refused one is logged and answered with the ending integer
    // alone.
    bool userAccepted(QueryParms* parms);

    Vector<string> CmdUserList;
    Vector<string> CmdHostList;
    Vector<string> CmdStepList;
    Vector<string> CmdJobList;
    Vector<string> CmdGroupList;
    Vector<string> CmdClassList;
    Vector<string> CmdReservationList;
    Vector<string> CmdPartitionList;
    Vector<string> CmdBasePartitionList;
    Vector<string> step_ids_list;
    Vector<string> CmdDataList;
    Vector<int> CmdOpList;
    Vector<string> CmdETagList;
    // Set by each body before use.
    int CmdT;
    int CmdValue;
    int CmdStepFound;
    int check_host;
    Vector<Element*> CmdElemList;  // the elements are not owned
};

#endif
