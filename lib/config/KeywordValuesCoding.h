// Field coding of a stanza's keyword values (sdo/FieldTable.h): an array of
// strings, keyword then expanded value for each, in keyword order. Only the
// expanded text travels; where a value was written stays with the reader.
#ifndef QV_CONFIG_KEYWORD_VALUES_CODING_H
#define QV_CONFIG_KEYWORD_VALUES_CODING_H

#include "config/ConfigValue.h"
#include "sdo/Element.h"

class QvStream;

struct QvKeywordValuesCoding {
    typedef KeywordValues value_type;
    static Element* fetch(const KeywordValues& v);
    // An array of an even number of strings whose keywords are valid; a
    // keyword given twice keeps its last value.
    static int insert(KeywordValues& v, Element* e);
    static int decode(KeywordValues& v, QvStream& stream);
};

#endif
