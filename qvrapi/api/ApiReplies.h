// The readers of the daemons' replies to the query interface, one per form
// (docs/query-interface.md). Each reads into `answer` up to the end of the
// reply (the ending integer, for the resource manager's) and is true when
// the reply was whole; otherwise `answer` is left empty and `why` says what
// was wrong. `started` is set once anything of the reply was read. Counts
// above Element::MAX_ARRAY_MEMBERS are refused before anything is made.
#ifndef QV_QVRAPI_API_API_REPLIES_H
#define QV_QVRAPI_API_API_REPLIES_H

#include <string>

#include "ApiAnswer.h"

class QvStream;

struct ApiReplyForm {
    enum Kind {
        ELEMENTS,       // objects of one type, then the ending integer
        MACHINES,       // the machine router's groups and machines, then the ending integer
        ENERGY,         // the energy flag and coefficients, or nothing, then the ending integer
        QRMSTAT         // a start daemon's statistics: none or one
    } kind;
    ApiObjectKind objects;  // what the answer keeps
    int element_type = 0;   // ELEMENTS: the objects' QV_Type
};

bool readApiReply(QvStream& stream, const ApiReplyForm& form, ApiAnswer& answer, bool& started, std::string& why);

#endif
