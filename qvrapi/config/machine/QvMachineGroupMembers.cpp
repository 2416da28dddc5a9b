// A machine group's members' data on the start daemon information (228):
// the coding of QV_VarMachineGroupMachines.
#include "config/QvMachine.h"
#include "config/QvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "sdo/FieldTable.h"
#include "sdo/QvType.h"

namespace {

bool membersTravel(QvStream& stream) { return routeCode(stream.routeFlag()) == ForwardStartdInfoTransaction; }

}  // namespace

int QvMachineGroup::encode(QvStream& stream) {
    if (!QvStanza::encode(stream)) return 0;
    if (!membersTravel(stream)) return 1;
    return encodeMembers(stream);
}

int QvMachineGroup::encodeMembers(QvStream& stream) {
    const char* label = "int QvMachineGroup::encodeMembers(QvStream&)";
    // The array's count comes first: which members go is settled before
    // any is written. Only this coding clears the change bits, so a member
    // chosen stays worth sending.
    std::vector<QvMachine*> sent;
    for (QvMachine* m : memberMachines()) {
        m->shareLockMachine(label);
        bool goes = m->enableRoute() != 0;
        m->unlockMachine(label);
        if (goes) sent.push_back(m);
        else m->rel_ref(label);
    }
    int id = QV_VarMachineGroupMachines;
    int ok = stream.route(id) && qv_put_array(stream, (int)sent.size());
    for (QvMachine* m : sent) {
        if (ok) {
            m->lockMachine(label);
            ok = m->route(stream);
            if (ok) m->changeBits().resetAll();
            m->unlockMachine(label);
        }
        m->rel_ref(label);
    }
    return ok;
}

int QvMachineGroup::decode(QV_Specification id, QvStream& stream) {
    if (id != QV_VarMachineGroupMachines) return QvStanza::decode(id, stream);
    int tag;
    if (!stream.route(tag)) return 0;
    return qv_read_array(
               stream, tag,
               [](QvStream& s, int memberTag, void* group) {
                   return static_cast<QvMachineGroup*>(group)->decodeMember(s, memberTag);
               },
               this) == 1;
}

int QvMachineGroup::decodeMember(QvStream& stream, int tag) {
    const char* label = "int QvMachineGroup::decodeMember(QvStream&, int)";
    // A machine object opens with its name; the rest is read into the
    // machine the name designates, or into a scratch machine.
    if (tag != QV_MachineType) return 0;
    int id;
    string name;
    if (!stream.route(id) || id != QV_VarMachineName || !QvStringCoding::decode(name, stream)) return 0;
    QvMachine* target = member_target ? member_target(name) : nullptr;
    if (target == nullptr) {
        QvMachine scratch;
        return scratch.route_value(stream);
    }
    target->lockMachine(label);
    int ok = target->route_value(stream);
    target->unlockMachine(label);
    if (ok) ok = target->verify_content();
    target->rel_ref(label);
    return ok;
}
