// The field ids of the object model (QV_Specification), one block of
// numbers per class (sdo/QvSpecificationList.h), and their names. Nothing
// here owns memory; the names are static texts, safe from any thread.
#ifndef QV_SDO_QV_SPECIFICATION_H
#define QV_SDO_QV_SPECIFICATION_H

// Any int may arrive from a peer, so the enumeration has int underneath.
enum QV_Specification : int {
    // Ends the entries of a context on a stream (see sdo/Context.h); no
    // field has this id.
    QV_EndOfContext = 0,
#define QV_SPEC(name, id) name = id,
#define QV_FIELD(name, id, member, coding) name = id,
#include "sdo/QvSpecificationList.h"
#undef QV_SPEC
#undef QV_FIELD
};

// Text for an id that has no name; never an id's name.
extern const char* const QV_UNKNOWN_SPECIFICATION_NAME;

// The enumerator's name as text ("QV_VarContextListOwner" for 5003);
// QV_UNKNOWN_SPECIFICATION_NAME for any other number. Never null.
const char* specification_name(int id);

#endif
