/*
 * Fetches lists of objects from another daemon on behalf of a query. One shared loop in do_command
 * sends the query parameters, reads objects one by one until an integer marks the end, and then
 * passes the collected reply on. The derived transactions supply the steps that differ: which kind
 * of reply is built, how an element is read, and which objects are kept. A reply goes out only
 * after the end mark has come, so the asker never gets a list that was cut short.
 */
#include "ObjectListQueries.h"

#include "WmDaemon.h"
#include "config/QvMachine.h"
#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "job/RemoteCmdParms.h"
#include "sdo/ContextFactory.h"
#include "sdo/Elements.h"
#include "util/Dprintf.h"

namespace {

// The label under which objects are added to the reply lists and the reply itself is released;
// both have to use the same one for the references to balance.
const char* const LABEL = RemoteQueryOutboundTransaction::REPLY_LABEL;

// Appends each member machine of a group to the machine list of a reply.
struct MachineListFunctorSchedd {
    // Holds the reply by reference, so it may only be used while that reply lives, as within a
    // single take call.
    explicit MachineListFunctorSchedd(QmachineReturnData& r) : reply(r) {}
    void operator()(QvMachine* machine) { reply.machine_list.addHost(machine); }
    QmachineReturnData& reply;
};

}  // namespace

// The name heads this transaction's log lines, and the word names the kind of object in the
// message about a failed read.
ObjectListQueryOutboundTransaction::ObjectListQueryOutboundTransaction(int code, QueryParms* parms, int retries,
                                                                       const char* target, const char* name,
                                                                       const char* word)
    : RemoteQueryOutboundTransaction(code, parms, retries, target), class_name(name), object_word(word) {}

// The last branch catches every other command code, so a new query needs its own branch or it is
// logged as a job queue summary. The job query overrides this method and does not come here.
void ObjectListQueryOutboundTransaction::sendingLine() {
    dprintfx(D_MULTICLUSTER, "(MUSTER)%s::do_command: Sending %s request to CM.\n", class_name,
             command == QueryClustersCmd       ? "query clusters"
             : command == QueryMachinesCmd     ? "query machines"
             : command == QueryMachineGroupCmd ? "query machine group"
                                               : "query job queue summary");
}

bool ObjectListQueryOutboundTransaction::sendRequest() { return sendParms(class_name, keep_eor_text); }

void ObjectListQueryOutboundTransaction::readFailed() {
    note(class_name, true, 2539859, "%s2539-859 The %s route from the %s failed. Will retry.\n", header.c_str(),
         object_word, target_word);
}

// Success needs both a good read and an object. The pointer is cleared first so that a failed read
// cannot pass off an old value as an element.
int ObjectListQueryOutboundTransaction::readElement(Element*& element) {
    element = nullptr;
    return Element::route_decode(*stream, element) && element != nullptr;
}

// Two groups followed by an integer give one reply with two entries. One group followed by a read
// error gives no reply at all: the partial one is dropped and transaction_rc is -5. On a failed
// send the error code is left to sendRequest.
void ObjectListQueryOutboundTransaction::do_command() {
    transaction_rc = 0;
    sendingLine();
    if (!sendRequest()) {
        status = 0;
        return;
    }
    ReturnData* reply = makeReply();
    // The stream was last used for writing the request; it has to be turned to reading before the
    // first element.
    stream->decode();
    for (;;) {
        Element* element = nullptr;
        if (!readElement(element)) {
            transaction_rc = -5;
            readFailed();
            reply->rel_ref(LABEL);
            status = 0;
            return;
        }
        // Objects of the answer are never plain integers, which is why the type alone is enough to
        // find the end.
        if (element->type() == QV_IntegerType) {
            // The end of the answer; its value says nothing more.
            Element::discard(element);
            // Moves past the rest of the record. The reply is sent whatever this returns; the
            // result becomes the status of the transaction.
            status = stream->skiprecord();
            sendReply(reply);
            reply->rel_ref(LABEL);
            return;
        }
        // take only looks at the element and adds it to the reply if it fits. This loop's own hold
        // is dropped in either case, so an object of an unexpected type is skipped without ending
        // the query.
        take(reply, element);
        Element::discard(element);
    }
}

// ---- clusters ---------------------------------------------------------

QueryClustersCmdOutboundTransaction::QueryClustersCmdOutboundTransaction(QueryParms* parms)
    : ObjectListQueryOutboundTransaction(QueryClustersCmd, parms, 5, "central manager",
                                         "QueryClustersCmdOutboundTransaction", "Cluster") {
    keep_eor_text = false;
}

ReturnData* QueryClustersCmdOutboundTransaction::makeReply() { return newReply<QclusterReturnData>(); }

void QueryClustersCmdOutboundTransaction::take(ReturnData* reply, Element* object) {
    QvCluster* cluster = dynamic_cast<QvCluster*>(object);
    if (cluster == nullptr) return;
    // The asker sees the central manager this daemon uses now.
    string manager = WmDaemon::theWmDaemon != nullptr ? WmDaemon::theWmDaemon->centralManagerHost() : string();
    // Both the raw and the evaluated form are replaced, so that the two cannot disagree. Without a
    // daemon object the value becomes empty.
    ConfigValue& value = cluster->values["CENTRAL_MANAGER_LIST"];
    value.raw = manager;
    value.value = manager;
    static_cast<QclusterReturnData*>(reply)->cluster_list.append(cluster, LABEL);
}

// ---- machines ---------------------------------------------------------

QueryMachinesCmdOutboundTransaction::QueryMachinesCmdOutboundTransaction(QueryParms* parms)
    : ObjectListQueryOutboundTransaction(QueryMachinesCmd, parms, 5, "central manager",
                                         "QueryMachinesCmdOutboundTransaction", "Machine") {}

ReturnData* QueryMachinesCmdOutboundTransaction::makeReply() { return newReply<QmachineReturnData>(); }

// A group is read with its members filed by name (the machines of this
// cluster's registry; what the answer says of them is read past), so that
// the reply can list them.
int QueryMachinesCmdOutboundTransaction::readElement(Element*& element) {
    element = nullptr;
    int tag;
    if (!stream->route(tag)) return 0;
    if (tag != QV_MachineGroupType) {
        // The end mark is built here and handed back like any element, so that do_command can
        // recognise it by its type.
        if (tag == QV_IntegerType) {
            IntegerElement* end = new IntegerElement();
            if (!end->route_value(*stream)) {
                end->deallocate();
                return 0;
            }
            element = end;
            return 1;
        }
        Context* other = ContextFactory::allocate(tag);
        // Without an object for the tag nothing can read the value behind it, and the next tag
        // could not be found, so the whole read fails.
        if (other == nullptr) return 0;
        if (!other->route_value(*stream)) {
            Element::discard(other);
            return 0;
        }
        element = other;
        return 1;
    }
    QvMachineGroup* group = new QvMachineGroup();
    // Called with each member's name. A machine known here is added to the group; an unknown one
    // is left out. The null result means that no object takes the member's data, which is then
    // only read past.
    group->memberTarget([group](const string& name) -> QvMachine* {
        if (QvMachine* m = dynamic_cast<QvMachine*>(Machine::get_machine(name.c_str()))) group->add_member_machine(m);
        return nullptr;
    });
    int ok = group->route_value(*stream);
    // The handler holds a bare pointer to the group, so it is removed before the group is
    // discarded or handed on.
    group->memberTarget(nullptr);
    if (!ok) {
        Element::discard(group);
        return 0;
    }
    element = group;
    return 1;
}

// Fills two lists from one object: a group with members a and b adds one entry to the group list
// and both machines to the machine list.
void QueryMachinesCmdOutboundTransaction::take(ReturnData* reply, Element* object) {
    QvMachineGroup* group = dynamic_cast<QvMachineGroup*>(object);
    if (group == nullptr) return;
    QmachineReturnData* machines = static_cast<QmachineReturnData*>(reply);
    machines->machine_group_list.append(group, LABEL);
    MachineListFunctorSchedd each(*machines);
    group->traverseMemberMachines(each, 0);
}

// ---- machine groups ---------------------------------------------------

QueryMachineGroupCmdOutboundTransaction::QueryMachineGroupCmdOutboundTransaction(QueryParms* parms)
    : ObjectListQueryOutboundTransaction(QueryMachineGroupCmd, parms, 5, "central manager",
                                         "QueryMachineGroupCmdOutboundTransaction", "Machine") {}

ReturnData* QueryMachineGroupCmdOutboundTransaction::makeReply() { return newReply<QmachinegroupReturnData>(); }

void QueryMachineGroupCmdOutboundTransaction::take(ReturnData* reply, Element* object) {
    if (QvMachineGroup* group = dynamic_cast<QvMachineGroup*>(object))
        static_cast<QmachinegroupReturnData*>(reply)->machine_group_list.append(group, LABEL);
}

// ---- job queue summary ------------------------------------------------

QueryJobQueueSummaryCmdOutboundTransaction::QueryJobQueueSummaryCmdOutboundTransaction(QueryParms* parms)
    : ObjectListQueryOutboundTransaction(QueryJobQueueSummaryCmd, parms, 5, "central manager",
                                         "QueryJobQueueSummaryCmdOutboundTransaction", "Machine") {}

ReturnData* QueryJobQueueSummaryCmdOutboundTransaction::makeReply() {
    return newReply<QJobQueueSummaryReturnData>();
}

// Anything but a JobSummary is passed over, and do_command discards it.
void QueryJobQueueSummaryCmdOutboundTransaction::take(ReturnData* reply, Element* object) {
    JobSummary* row = dynamic_cast<JobSummary*>(object);
    if (row == nullptr) return;
    dprintfx(D_ALWAYS, "(MUSTER) %s: Received JobSummary %s.\n", class_name, row->name.c_str());
    static_cast<QJobQueueSummaryReturnData*>(reply)->job_summary_list.append(row, LABEL);
}

// ---- jobs -------------------------------------------------------------

QueryRemoteJobOutboundTransaction::QueryRemoteJobOutboundTransaction(QueryParms* parms)
    : ObjectListQueryOutboundTransaction(QueryJobsCmd, parms, 3, "Schedd or CM", "QueryRemoteJobOutboundTransaction",
                                         "Job") {
    with_header = false;
}

// The reply carries the command that was first asked, taken from the route, and not the
// QueryJobsCmd sent from here.
ReturnData* QueryRemoteJobOutboundTransaction::makeReply() {
    QJobReturnData* reply = newReply<QJobReturnData>();
    reply->cmd = route().orig_cmd;
    return reply;
}

void QueryRemoteJobOutboundTransaction::sendingLine() {
    dprintfx(D_MULTICLUSTER, "(MUSTER) %s: Sending remote query job request to CM or Schedd.\n", class_name);
}

// Writes the parameters itself instead of going through sendParms. It has to set transaction_rc on
// failure, because do_command adds no code of its own when the request cannot be sent.
bool QueryRemoteJobOutboundTransaction::sendRequest() {
    stream->encode();
    Element* parms = query_parms;
    if (stream->route(parms) && stream->endofrecord(TRUE)) return true;
    transaction_rc = -5;
    dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot send cmdparm to CM or Schedd.\n", class_name);
    return false;
}

// Only logs, without the note that the other queries leave; do_command has already set
// transaction_rc to -5.
void QueryRemoteJobOutboundTransaction::readFailed() {
    dprintfx(D_ALWAYS, "(MUSTER) %s: Cannot receive data from CM or Schedd.\n", class_name);
}

void QueryRemoteJobOutboundTransaction::take(ReturnData* reply, Element* object) {
    Job* job = dynamic_cast<Job*>(object);
    if (job == nullptr) return;
    // The job can still be read for the log line below, as do_command gives up its hold only after
    // take returns.
    static_cast<QJobReturnData*>(reply)->job_list.append(job, LABEL);
    dprintfx(D_ALWAYS, "(MUSTER) %s: Received Job %s.\n", class_name, job->id().c_str());
}
