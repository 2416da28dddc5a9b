// The parameters of a change of queued or running steps: the operations in
// order (a QV_modify_op code each, with flag bits added), one value per
// operation at the same index, the steps to change, a second string list
// and a message text, with the CmdParms base's requester. A CmdParms
// (CMD_FROM_USER) living by its count; the order that decodes it holds a
// reference.
#ifndef QV_JOB_QV_MODIFY_PARMS_H
#define QV_JOB_QV_MODIFY_PARMS_H

#include "job/CmdParms.h"

// Elements in order: the list frees its plain elements and holds one
// reference on each object, so an object another holder keeps survives it.
class QvElementList {
public:
    QvElementList() {}
    ~QvElementList() { clear(); }
    QvElementList(const QvElementList&) = delete;
    QvElementList& operator=(const QvElementList&) = delete;

    int size() const { return items.size(); }
    // Borrowed; null outside the list.
    Element* at(int i) const { return i >= 0 && i < items.size() ? const_cast<Vector<Element*>&>(items)[i] : nullptr; }
    // Takes a plain `e` over, a reference on an object.
    void append(Element* e);
    void clear();

private:
    Vector<Element*> items{0, 5};
};

// An element list as a record field: an array of copies of its elements
// (an object is itself), up to the first null entry. Decoding takes only an
// array; copies of its members become the list, the old ones are freed.
struct QvElementListCoding {
    typedef QvElementList value_type;
    static Element* fetch(const QvElementList& v);
    static int insert(QvElementList& v, Element* e);
    static int decode(QvElementList& v, QvStream& stream);
};

// Operation codes; the flag bits below ride on them.
enum QV_modify_op {
    CONSUMABLE_CPUS = 1,
    CONSUMABLE_MEMORY = 2,
    WCLIMIT_ADD_MIN = 3,
    JOB_CLASS = 4,
    ACCOUNT_NO = 5,
    STEP_PREEMPTABLE = 6,
    SYSPRIO = 7,
    HX_SIZE = 8,
    HX_SHAPE = 9,
    HX_CONNECTIVITY = 10,
    HX_BLOCK = 11,
    HX_ROTATE = 12,
    RESOURCES = 15,
    NODE_RESOURCES = 16,
    CLUSTER_OPTION = 17,
    STARTDATE = 21,
    WALL_CLOCK_LIMIT = 22,
    JOB_TRACE = 23,
};

class QvModifyParms : public CmdParms {
public:
    // Flag bits of an operation code: extend the hard, the soft wall clock
    // limit; the central manager runs a gang or API scheduler.
    enum { MODIFY_HARD_LIMIT = 0x10000, MODIFY_SOFT_LIMIT = 0x100000, MODIFY_GANG_OR_API = 0x1000 };

    QvModifyParms() : CmdParms(CMD_FROM_USER) {}

    int sub_type() const override { return QV_ModifyParmsType; }

    // Appends an operation with its value (taken over).
    void addOperation(int code, Element* value) {
        operations.insert(code);
        values.append(value);
    }

#define QV_FIELDS_FILE "sdo/fields/ModifyParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
