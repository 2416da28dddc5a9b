// QvResourceReq: one consumable-resource requirement of a task or a node
// ("ConsumableCpus", 4): the resource's name and the amount needed, kept
// per multiprogramming level; set_mpl_id picks the level whose amount
// amount() reads and writes. ResourceReqList: a task's or node's
// requirements in order, at most one per name (names compared without
// case). A requirement lives by its reference count; the list holds one
// reference on each entry. The step's lock guards both.
#ifndef QV_JOB_QV_RESOURCE_REQ_H
#define QV_JOB_QV_RESOURCE_REQ_H

#include "sdo/ClassFactory.h"
#include "sdo/FieldTable.h"
#include "sdo/QvCountedList.h"
#include "util/String.h"
#include "fwork/Vector.h"

class QvResourceReq : public Context, public QvAllocatorSlot<QvResourceReq> {
public:
    QvResourceReq();  // no name, one level needing 0; no reference taken
    // `levels` levels (at least one), each needing `amount`; level 0 in use.
    QvResourceReq(const string& name, long long amount, int levels);

    int sub_type() const override { return QV_ResourceReqType; }

    const string& name() const { return _name; }
    // The amount of the level in use; 0 for a requirement read without any.
    long long amount() const;
    void amount(long long value);
    int levels() const { return _amounts.size(); }
    int mpl_id() const { return _mpl_id; }
    // Chooses the level in use; an id outside 0..levels()-1 changes nothing.
    void set_mpl_id(int id);

    int routeFastPath(QvStream& stream) override;

#define QV_FIELDS_FILE "sdo/fields/ResourceReqFields.h"
#include "sdo/FieldTableDeclaration.h"
};

class ResourceReqList : public QvCountedList<QvResourceReq> {
public:
    // The requirement named `name` (compared without case), null when none.
    QvResourceReq* find(const string& name) const;
    // A new requirement of one level for `amount` of `name`, in the place of
    // the one of that name when there is one, else at the end; answers it
    // (the list holds it; no reference for the caller).
    QvResourceReq* add(const string& name, long long amount);
    // add() for each of `from`'s requirements, in order (the amounts in use).
    void add(const ResourceReqList& from);
    // Drops every requirement.
    void empty() { clear(); }
};

// A requirement list as a record field: an array of its requirements
// (sdo/QvCountedList.h).
struct QvResourceReqListCoding : QvCountedListCoding<QvResourceReq> {
    typedef ResourceReqList value_type;
};

#endif
