// The request of a query: its flags, the selection lists (users, hosts,
// groups, classes, steps, jobs and the others) and the field ids the
// requester wants. A CmdParms living by its count; the query that decodes
// it owns it.
#ifndef QV_JOB_QUERY_PARMS_H
#define QV_JOB_QUERY_PARMS_H

#include "job/CmdParms.h"

class QueryParms : public CmdParms {
public:
    // Every list empty (growth step 5); the flags are left for the decoder.
    explicit QueryParms(CmdType type = CMD_FROM_USER) : CmdParms(type), flag(0), data_filter(-1), options(-1) {}

    int sub_type() const override { return QV_QueryParmsType; }

    // The field ids a reply should carry (empty: all).
    Vector<int>* specificationVector() { return &enum_vector; }

#define QV_FIELDS_FILE "sdo/fields/QueryParmsFields.h"
#include "sdo/FieldTableDeclaration.h"
};

#endif
