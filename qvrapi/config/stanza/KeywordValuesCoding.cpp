/*
 * Carries keyword values as a flat array of strings, keyword then value, so two entries make four
 * members: fetch builds the array, insert reads it back, and decode runs insert on what the stream
 * yields.
 */
#include "config/KeywordValuesCoding.h"

#include "sdo/Elements.h"
#include "sdo/FieldTable.h"
#include "fwork/Vector.h"

Element* QvKeywordValuesCoding::fetch(const KeywordValues& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    for (const auto& entry : v) {
        array->insert(Element::allocate_string(entry.first));
        array->insert(Element::allocate_string(entry.second.value));
    }
    return array;
}

int QvKeywordValuesCoding::insert(KeywordValues& v, Element* e) {
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
    if (members.size() % 2 != 0) return 0;
    // Pairs collect in a local map that is swapped in at the end, so a bad member halfway leaves
    // the caller's values untouched.
    KeywordValues read;
    for (int i = 0; i < members.size(); i += 2) {
        if (members[i]->type() != QV_StringType || members[i + 1]->type() != QV_StringType) return 0;
        string keyword, text;
        members[i]->to_string(keyword);
        members[i + 1]->to_string(text);
        if (!validKeyword(keyword.c_str(), keyword.length())) return 0;
        ConfigValue& value = read[canonicalKeyword(keyword.c_str())];
        // Only the value travels, not the raw text, so both fields receive it.
        value.raw = text;
        value.value = text;
    }
    v.swap(read);
    return 1;
}

int QvKeywordValuesCoding::decode(KeywordValues& v, QvStream& stream) {
    return qv_decode_plain(
        stream, [](Element* e, void* m) { return insert(*static_cast<KeywordValues*>(m), e); }, &v);
}
