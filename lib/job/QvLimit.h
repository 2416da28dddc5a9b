// A resource limit of a step or an order: the resource's code, its hard and
// soft values (-1: no limit) and two labels for messages (the limit's name
// and its units), which the codes the daemons use set by themselves. A
// Context living by its count, or a member by value of its record (then
// nobody counts it and the record's lock guards it).
#ifndef QV_JOB_QV_LIMIT_H
#define QV_JOB_QV_LIMIT_H

#include "sdo/FieldTable.h"
#include "util/String.h"

class QvLimit : public Context {
public:
    // Resource codes: the process limits (numbered as the system's), and
    // those with labels of their own.
    enum {
        LIMIT_CPU = 0,
        LIMIT_FILE = 1,
        LIMIT_DATA = 2,
        LIMIT_STACK = 3,
        LIMIT_CORE = 4,
        LIMIT_RSS = 5,
        LIMIT_NPROC = 6,
        LIMIT_NOFILE = 7,
        LIMIT_MEMLOCK = 8,
        LIMIT_AS = 9,
        LIMIT_LOCKS = 10,
        LIMIT_TASK_CPU = 17,
        LIMIT_WALL_CLOCK = 18,
        LIMIT_CKPT_TIME = 19,
    };

    QvLimit() : resource(0), hard(-1), soft(-1) {}
    QvLimit(int resource_code, long long hard_value, long long soft_value) { set(resource_code, hard_value, soft_value); }

    int sub_type() const override { return QV_LimitType; }

    // Sets the resource and both values, and the labels of that resource
    // (empty for a code without labels).
    void set(int resource_code, long long hard_value, long long soft_value);

#define QV_FIELDS_FILE "sdo/fields/LimitFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
