/*
 * Decodes a daemon's reply into an ApiAnswer. readApiReply picks a reader by form.kind, and each
 * reader takes the words off the stream in the order the reply lays them down, so no read may be
 * moved or dropped. Errors end in fail, which empties the answer again, so the caller gets a whole
 * answer or none. ApiTransaction uses the started flag to tell BAD_REPLY from NO_REPLY.
 */
#include "ApiReplies.h"

#include <cstdlib>

#include "api/QrmStat.h"
#include "config/QvCluster.h"
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "config/QvRegion.h"
#include "fwork/QvStream.h"
#include "fwork/Vector.h"
#include "job/Job.h"
#include "job/JobSummary.h"
#include "job/QvCoEfficients.h"
#include "sdo/ContextFactory.h"
#include "sdo/Element.h"
#include "sdo/QvType.h"

namespace {

const char* LABEL = "readApiReply";

// The caller's view of a decoded object of `kind`.
void* shownAs(ApiObjectKind kind, Element* e) {
    // The cast to the concrete class comes before the change to void*, because a static_cast back
    // from void* is valid only for the type that was stored. An object of another class gives
    // null, which readElements refuses. The last three kinds are not decoded as Elements here.
    switch (kind) {
    case ApiObjectKind::Region: return dynamic_cast<QvRegion*>(e);
    case ApiObjectKind::Job: return dynamic_cast<Job*>(e);
    case ApiObjectKind::Machine: return dynamic_cast<QvMachine*>(e);
    case ApiObjectKind::MachineGroup: return dynamic_cast<QvMachineGroup*>(e);
    case ApiObjectKind::Cluster: return dynamic_cast<QvCluster*>(e);
    case ApiObjectKind::JobSummary: return dynamic_cast<JobSummary*>(e);
    case ApiObjectKind::QrmStat:
    case ApiObjectKind::ClusterMachineList:
    case ApiObjectKind::ClusterMachine: return nullptr;
    }
    return nullptr;
}

// The cluster's unavailable-machine list and its records, so that the
// list walk and the machine values find them.
void addClusterParts(QvCluster* cluster, ApiAnswer& answer) {
    // The addresses of the list and its records inside the cluster are registered, not copies, so
    // the list must not grow or shrink afterwards.
    QvCluster::MachineList& list = cluster->unavailableMachines();
    answer.addPart(ApiObjectKind::ClusterMachineList, &list, cluster);
    for (QvCluster::MachineRecord& record : list.records)
        answer.addPart(ApiObjectKind::ClusterMachine, &record, cluster);
}

// Returning false lets a reader leave in one statement. ended is reset because readMachines can
// fail after endingValue has set it.
bool fail(ApiAnswer& answer, std::string& why, const std::string& what) {
    answer.clear();
    answer.ended = false;
    why = what;
    return false;
}

// The ending integer, whose tag the caller has read or not.
bool endingValue(Element* e, ApiAnswer& answer) {
    int value = 0;
    if (e == nullptr || e->type() != QV_IntegerType || !e->to_int(value)) return false;
    answer.ended = true;
    answer.ending = value;
    return true;
}

// Objects of `form.element_type` up to the ending integer. The tag is read
// here, so that a reply that began and then went wrong is told from one
// that never came.
bool readElements(QvStream& s, const ApiReplyForm& form, ApiAnswer& answer, bool& started, std::string& why) {
    // The inclusive bound leaves a pass for the ending integer. Were the limit 3, four passes
    // would run: three objects, then the ending. A fourth object would use up the last pass, and
    // the reply would be refused after the loop.
    for (int n = 0; n <= Element::MAX_ARRAY_MEMBERS; n++) {
        int tag = 0;
        if (!s.route(tag)) return fail(answer, why, "the reply was cut short");
        started = true;
        if (tag == QV_IntegerType) {
            int value = 0;
            if (!s.route(value)) return fail(answer, why, "the reply's ending integer could not be read");
            answer.ended = true;
            answer.ending = value;
            return true;
        }
        if (tag != form.element_type) {
            const char* kind = type_to_string(tag);
            return fail(answer, why, std::string("the reply held a ") + (kind ? kind : "value of an unknown type") +
                                         " where a " + apiObjectKindName(form.objects) + " belongs");
        }
        // The tag is already off the stream, so the object is allocated from it and route_value
        // reads the value that follows. Testing shown first also covers a null made before it is
        // dereferenced.
        Context* made = ContextFactory::allocate(tag);
        void* shown = made != nullptr ? shownAs(form.objects, made) : nullptr;
        if (shown == nullptr || !made->route_value(s)) {
            Element::discard(made);
            return fail(answer, why, "the reply was cut short or malformed");
        }
        answer.add(form.objects, shown, made);
        if (form.objects == ApiObjectKind::Cluster) addClusterParts(static_cast<QvCluster*>(shown), answer);
    }
    return fail(answer, why, "the reply held more objects than a reply may");
}

// A decoded machine as the command's configuration has it: its machine
// stanza first (the values only the configuration knows, the defaults of
// a machine without one), then every field the reply carried.
QvMachine* configured(QvMachine* reported) {
    // On success the machine carries one LABEL reference that the caller must drop; on null it has
    // been dropped already. init comes before the decode, so that reported fields overwrite the
    // stanza's values and not the reverse.
    QvMachine* machine = new QvMachine;
    machine->get_ref(LABEL);
    machine->setName(reported->getName().c_str());
    machine->init(reported->getName());
    datum data;
    bool ok;
    {
        // The reported fields are copied by encoding them to memory and decoding them over the new
        // machine. Both streams get the same version so that they agree on the layout, and the
        // block ends the encoder before its buffer is read.
        QvStream out(&data, XDR_ENCODE);
        out.peerVersion(QV_PROTOCOL_VERSION);
        ok = reported->route(out) && out.close() == 1;
    }
    if (ok) {
        QvStream in(&data, XDR_DECODE);
        in.peerVersion(QV_PROTOCOL_VERSION);
        Element* into = machine;
        ok = Element::route_decode(in, into) != 0;
    }
    free(data.dptr);
    if (!ok) {
        machine->rel_ref(LABEL);
        return nullptr;
    }
    // Taken only from answers to the commands, so not by the copy above;
    // the resource manager's list, not the command's stanza's.
    machine->timeStamp(reported->timeStamp());
    machine->resourceList().assign(reported->resourceList());
    return machine;
}

// A count of the router's, then that many objects of `T`.
template <class T>
bool readCounted(QvStream& s, std::vector<T*>& out, bool& started, std::string& why) {
    int n = 0;
    if (!s.route(n)) {
        why = "the reply was cut short";
        return false;
    }
    started = true;
    if (n < 0 || n > Element::MAX_ARRAY_MEMBERS) {
        why = "the reply announced " + std::to_string(n) + " objects";
        return false;
    }
    for (int i = 0; i < n; i++) {
        T* object = new T;
        object->get_ref(LABEL);
        // Stored before it is decoded, so that after a failed read the object is still in the
        // vector that readMachines releases.
        out.push_back(object);
        Element* into = object;
        if (!Element::route_decode(s, into)) {
            why = "the reply was cut short or held an object of another kind";
            return false;
        }
    }
    return true;
}

// Groups and machines are both read, even though the answer keeps one kind, because the ending
// integer comes after them. The LABEL references are dropped by release() on success and failure
// alike, so the answer needs its own hold on what it was given.
bool readMachines(QvStream& s, const ApiReplyForm& form, ApiAnswer& answer, bool& started, std::string& why) {
    std::vector<QvMachineGroup*> groups;
    std::vector<QvMachine*> machines;
    auto release = [&] {
        for (QvMachineGroup* g : groups) g->rel_ref(LABEL);
        for (QvMachine* m : machines) m->rel_ref(LABEL);
    };
    bool ok = readCounted(s, groups, started, why) && readCounted(s, machines, started, why);
    Element* ending = nullptr;
    if (ok && (!Element::route_decode(s, ending) || !endingValue(ending, answer))) {
        why = "the reply did not end with its ending integer";
        ok = false;
    }
    if (ending != nullptr) Element::discard(ending);
    if (ok && form.objects == ApiObjectKind::MachineGroup) {
        for (QvMachineGroup* g : groups) answer.add(ApiObjectKind::MachineGroup, g, g);
    } else if (ok) {
        for (QvMachine* m : machines) {
            // The configured copy goes into the answer, not the decoded machine. One machine that
            // fails voids the whole reply, including those already added.
            QvMachine* made = configured(m);
            if (made == nullptr) {
                ok = false;
                why = "machine " + std::string(m->getName().c_str()) + " could not be set up";
                break;
            }
            answer.add(ApiObjectKind::Machine, made, made);
            made->rel_ref(LABEL);
        }
    }
    release();
    return ok || fail(answer, why, why);
}

// The energy form: the flag and the coefficients while energy-aware
// management is on, nothing while it is off; then the ending integer.
bool readEnergy(QvStream& s, ApiAnswer& answer, bool& started, std::string& why) {
    // The first word is either the energy flag or the type tag of the ending integer, so it is
    // compared with the tag before it is held to 0 or 1. A tag here gives a whole answer without
    // objects.
    int first = 0;
    if (!s.route(first)) return fail(answer, why, "the reply was cut short");
    started = true;
    if (first == QV_IntegerType) {
        int value = 0;
        if (!s.route(value)) return fail(answer, why, "the reply's ending integer could not be read");
        answer.ended = true;
        answer.ending = value;
        return true;
    }
    if (first != 0 && first != 1) return fail(answer, why, "the reply's energy flag is " + std::to_string(first));
    QvCoEfficients coefficients;
    if (!coefficients.route(s)) return fail(answer, why, "the reply's energy coefficients could not be read");
    Element* ending = nullptr;
    bool ended = Element::route_decode(s, ending) && endingValue(ending, answer);
    if (ending != nullptr) Element::discard(ending);
    if (!ended) return fail(answer, why, "the reply did not end with its ending integer");
    // Made only after the ending was read, so the error returns above have no cluster to release.
    QvCluster* cluster = new QvCluster;
    cluster->get_ref(LABEL);
    cluster->setEnergyAwareEnabled(first);
    Vector<datum> rows;
    for (int i = 0; i < coefficients.size(); i++) {
        const QvCoEfficients::Row& r = coefficients.row(i);
        // A row is packed as seven doubles, the frequency first and then a to f: 56 bytes where a
        // double takes 8.
        double values[7] = {(double)r.frequency, r.a, r.b, r.c, r.d, r.e, r.f};
        datum row;
        row.dsize = (int)sizeof(values);
        row.dptr = static_cast<char*>(malloc(sizeof(values)));
        memcpy(row.dptr, values, sizeof(values));
        rows.insert(row);
    }
    if (rows.size() > 0) cluster->set_energy_coeffs(rows);
    for (int i = 0; i < rows.size(); i++) free(rows[i].dptr);
    answer.add(ApiObjectKind::Cluster, cluster, cluster);
    cluster->rel_ref(LABEL);
    return true;
}

// No ending integer is read in this form. The answer takes over the record when one is present;
// otherwise it is deleted here.
bool readQrmStat(QvStream& s, ApiAnswer& answer, bool& started, std::string& why) {
    QrmStat* stat = new QrmStat;
    bool present = false;
    if (!QrmStat::routeAnswer(s, *stat, present)) {
        delete stat;
        return fail(answer, why, "the reply was cut short or malformed");
    }
    started = true;
    if (present) answer.add(stat);
    else delete stat;
    return true;
}

}  // namespace

bool readApiReply(QvStream& stream, const ApiReplyForm& form, ApiAnswer& answer, bool& started, std::string& why) {
    switch (form.kind) {
    case ApiReplyForm::ELEMENTS: return readElements(stream, form, answer, started, why);
    case ApiReplyForm::MACHINES: return readMachines(stream, form, answer, started, why);
    case ApiReplyForm::ENERGY: return readEnergy(stream, answer, started, why);
    case ApiReplyForm::QRMSTAT: return readQrmStat(stream, answer, started, why);
    }
    return fail(answer, why, "no reader for this reply");
}
