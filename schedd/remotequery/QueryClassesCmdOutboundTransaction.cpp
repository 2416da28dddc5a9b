/*
 * Sends the query's parameters, then reads the central manager's four vectors into locals and ends
 * the record. Only after that is a reply made, which joins those vectors with the class stanzas
 * found in the local configuration. A vector that cannot be read ends the attempt before any reply
 * exists. When the attempts run out, sendGiveUp reports the code and texts they left behind.
 */
#include "QueryClassesCmdOutboundTransaction.h"

#include "config/QvConfig.h"
#include "fwork/AllCommands.h"
#include "fwork/QvNetProcess.h"
#include "fwork/QvStream.h"
#include "job/QueryParms.h"
#include "job/QueryReturnData.h"
#include "util/Dprintf.h"

namespace {

const char* const LABEL = RemoteQueryOutboundTransaction::REPLY_LABEL;
const char* const FUNCTION = "QueryClassesCmdOutboundTransaction::do_command";

struct ConfiguredClasses {
    Vector<string> names;
    QvCountedList<QvClass> records;
};

// Name and record are added in the same call, so entry i of one list belongs to entry i of the
// other. Stanzas that are not a QvClass are passed over.
int collectClass(QvStanza* stanza, void* arg) {
    ConfiguredClasses& classes = *static_cast<ConfiguredClasses*>(arg);
    if (QvClass* c = dynamic_cast<QvClass*>(stanza)) {
        classes.names.insert(c->getName());
        classes.records.append(c, LABEL);
    }
    return 1;
}

}  // namespace

QueryClassesCmdOutboundTransaction::QueryClassesCmdOutboundTransaction(QueryParms* parms)
    : RemoteQueryOutboundTransaction(QueryClassesCmd, parms, 5, "central manager") {}

ReturnData* QueryClassesCmdOutboundTransaction::makeReply() { return newReply<QclassReturnData>(); }

void QueryClassesCmdOutboundTransaction::do_command() {
    transaction_rc = 0;
    dprintfx(D_MULTICLUSTER, "(MUSTER)%s: Sending query classes request to CM.\n", FUNCTION);
    if (!sendParms(FUNCTION)) return;
    stream->decode();
    Vector<string> names;
    Vector<int> maximum, free, constraints;
    // The table's order is the order of the vectors in the record and must not change. The word
    // goes into the failure text: if the third read fails, the text names freeSlots.
    struct {
        GenericVector* vector;
        const char* word;
    } reads[] = {{&names, "classNames"}, {&maximum, "maximumSlots"}, {&free, "freeSlots"},
                 {&constraints, "classConstraints"}};
    for (auto& r : reads)
        if (!stream->route(*r.vector)) {
            transaction_rc = -5;
            note(FUNCTION, true, 2539859, "%s2539-859 The %s route from the %s failed. Will retry.\n",
                 header.c_str(), r.word, target_word);
            // Status 0 marks the attempt as failed, which lets the query be asked again.
            status = 0;
            return;
        }
    // The reply below goes out even if the record does not end properly; the code stays 0 and only
    // the status tells of the failure.
    status = stream->skiprecord();

    // The stanzas are walked under the class store's lock, in name order.
    ConfiguredClasses configured;
    QvConfig::traverse_stanzas(QV_ClassType, collectClass, &configured);
    QclassReturnData* reply = newReply<QclassReturnData>();
    reply->class_names = names;
    reply->maximum_slots = maximum;
    reply->free_slots = free;
    reply->class_constraints = constraints;
    reply->config_class_names = configured.names;
    reply->config_class_records.assign(configured.records.entries());
    sendReply(reply);
    reply->rel_ref(LABEL);
}

// The code is still that of the last attempt because keepsCodeOnGiveUp returns true: six attempts
// that all fail to read a vector end in -5.
void QueryClassesCmdOutboundTransaction::sendGiveUp() {
    QvNetProcess::sendCmdReturnData(&route(), CMD_FROM_REMOTE_SCHEDD, FINAL_DATA, RemoteCmd, transaction_rc,
                                    debug_messages);
}
