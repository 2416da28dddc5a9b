#include "sdo/FieldTable.h"

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "ElementCoding.h"
#include "fwork/QvStream.h"

// The ids of a table chain from the lowest to the highest, one slot each,
// holding the entry find would give. A chain whose ids spread wider than
// WIDEST_SPAN has no slots (`span` 0); its ids are kept in an open-address
// hash instead (`hashed`, a power of two long, at most half full, a free
// cell without an entry), each with the entry find would give, so that a
// lookup takes a probe or two.
struct QvFieldIndex {
    enum { WIDEST_SPAN = 4096 };
    int lowest = 0;
    int span = 0;
    std::vector<const QvFieldEntry*> slots;
    std::vector<std::pair<int, const QvFieldEntry*>> hashed;
    unsigned shift = 32;  // 32 - log2(hashed.size())

    size_t cell(int id) const {
        return shift >= 32 ? 0 : (size_t)(((uint32_t)id * 0x9E3779B1u) >> shift);
    }
};

namespace {

const QvFieldEntry* searchInOrder(const QvFieldTable* table, int id) {
    for (const QvFieldTable* t = table; t != nullptr; t = t->base)
        for (int i = 0; i < t->count; i++)
            if (t->entries[i].id == id) return &t->entries[i];
    return nullptr;
}

const QvFieldIndex* makeIndex(const QvFieldTable* table) {
    QvFieldIndex* index = new QvFieldIndex();
    int lowest = 0, highest = -1;
    for (const QvFieldTable* t = table; t != nullptr; t = t->base)
        for (int i = 0; i < t->count; i++) {
            int id = t->entries[i].id;
            if (highest < lowest) lowest = highest = id;
            if (id < lowest) lowest = id;
            if (id > highest) highest = id;
        }
    long long span = (long long)highest - lowest + 1;
    if (span <= 0) return index;
    if (span > QvFieldIndex::WIDEST_SPAN) {
        size_t ids = 0;
        for (const QvFieldTable* t = table; t != nullptr; t = t->base) ids += (size_t)t->count;
        size_t cells = 1;
        unsigned bits = 0;
        while (cells < 2 * ids) cells *= 2, bits++;
        index->hashed.assign(cells, {0, nullptr});
        index->shift = 32 - bits;
        // In chain order, an id already placed kept: the first one wins, as
        // the search in order finds it.
        for (const QvFieldTable* t = table; t != nullptr; t = t->base)
            for (int i = 0; i < t->count; i++) {
                int id = t->entries[i].id;
                size_t at = index->cell(id);
                while (index->hashed[at].second != nullptr && index->hashed[at].first != id)
                    at = (at + 1) & (cells - 1);
                if (index->hashed[at].second == nullptr) index->hashed[at] = {id, &t->entries[i]};
            }
        return index;
    }
    index->lowest = lowest;
    index->span = (int)span;
    index->slots.assign((size_t)span, nullptr);
    for (int id = lowest; id <= highest; id++) index->slots[(size_t)(id - lowest)] = searchInOrder(table, id);
    return index;
}

// Out of line, so that a find on a table already indexed saves few registers.
__attribute__((noinline)) const QvFieldIndex* installIndex(std::atomic<const QvFieldIndex*>& index,
                                                           const QvFieldTable* table) {
    const QvFieldIndex* fresh = makeIndex(table);
    const QvFieldIndex* made = nullptr;
    if (index.compare_exchange_strong(made, fresh, std::memory_order_acq_rel)) return fresh;
    delete fresh;  // another thread's is in place
    return made;
}

}  // namespace

const QvFieldEntry* QvFieldTable::find(int id) const {
    const QvFieldIndex* made = index.load(std::memory_order_acquire);
    if (made == nullptr) made = installIndex(index, this);
    if (made->span == 0) {
        if (made->hashed.empty()) return nullptr;
        size_t mask = made->hashed.size() - 1;
        for (size_t at = made->cell(id);; at = (at + 1) & mask) {
            const std::pair<int, const QvFieldEntry*>& cell = made->hashed[at];
            if (cell.second == nullptr || cell.first == id) return cell.second;
        }
    }
    long long slot = (long long)id - made->lowest;
    return slot >= 0 && slot < made->span ? made->slots[(size_t)slot] : nullptr;
}

const QvFieldEntry* QvFieldTable::find(const char* name) const {
    for (const QvFieldTable* t = this; t != nullptr; t = t->base)
        for (int i = 0; i < t->count; i++)
            if (strcmp(t->entries[i].name, name) == 0) return &t->entries[i];
    return nullptr;
}

int qv_decode_plain(QvStream& stream, int (*insert)(Element* value, void* member), void* member) {
    return qv_decode_plain(stream, nullptr, insert, member);
}

int qv_decode_plain(QvStream& stream, int (*read)(QvStream& stream, int tag, void* member),
                    int (*insert)(Element* value, void* member), void* member) {
    if (stream.op() != XDR_DECODE) return 0;
    qv_sdo::NestingGuard guard;
    if (!guard.ok()) return 0;
    int tag;
    if (!stream.route(tag)) return 0;
    // A field of plain values takes no object: none is made for it.
    if (!qv_sdo::isPlainType(tag)) return 0;
    if (read != nullptr) {
        int direct = read(stream, tag, member);
        if (direct >= 0) return direct;
    }
    Element* value = nullptr;
    if (!qv_sdo::decodeTagged(stream, tag, value)) return 0;
    int ok = insert(value, member);
    value->deallocate();
    return ok;
}

// As IntegerElement and Int64Element read their values.
int qv_read_integer(QvStream& stream, int tag, long long& wide) {
    if (tag == QV_IntegerType) {
        int narrow;
        if (!stream.route(narrow)) return 0;
        wide = narrow;
        return 1;
    }
    if (tag == QV_Int64Type) return stream.route(wide) ? 1 : 0;
    return -1;
}

int qv_put_int(QvStream& stream, int value) {
    int tag = QV_IntegerType;
    return stream.route(tag) && stream.route(value);
}

int qv_put_int64(QvStream& stream, long long value) {
    int tag = QV_Int64Type;
    return stream.route(tag) && stream.route(value);
}

int qv_put_float(QvStream& stream, double value) {
    int tag = QV_FloatType;
    return stream.route(tag) && xdr_double(stream.stream, &value);
}

int qv_put_string(QvStream& stream, const string& value) {
    int tag = QV_StringType;
    return stream.route(tag) && stream.route(const_cast<string&>(value));
}

int qv_put_array(QvStream& stream, int members) {
    int tag = QV_ArrayType;
    return stream.route(tag) && stream.route(members);
}

// As ArrayElement reads its count and Element::route_decode each member.
int qv_read_array(QvStream& stream, int tag, int (*member)(QvStream& stream, int memberTag, void* items),
                  void* items) {
    if (tag != QV_ArrayType) return -1;
    int n;
    if (!stream.route(n)) return 0;
    if (n < 0 || n > Element::MAX_ARRAY_MEMBERS) return 0;
    for (int i = 0; i < n; i++) {
        qv_sdo::NestingGuard guard;
        int memberType;
        if (!guard.ok() || !stream.route(memberType)) return 0;
        if (!member(stream, memberType, items)) return 0;
    }
    return 1;
}

int QvFloatCoding::insert(double& v, Element* e) { return e != nullptr && e->to_float(v); }

int QvFloatCoding::decode(double& v, QvStream& stream) {
    return qv_decode_plain(
        stream,
        [](QvStream& s, int tag, void* m) {
            if (tag != QV_FloatType) return -1;
            // As FloatElement reads its value; aside, so a failure changes nothing.
            double value;
            if (!xdr_double(s.stream, &value)) return 0;
            *static_cast<double*>(m) = value;
            return 1;
        },
        [](Element* e, void* m) { return insert(*static_cast<double*>(m), e); }, &v);
}

int QvStringCoding::insert(string& v, Element* e) {
    if (e == nullptr || e->type() != QV_StringType) return 0;
    e->to_string(v);
    return 1;
}

int QvStringCoding::decode(string& v, QvStream& stream) {
    return qv_decode_plain(
        stream,
        [](QvStream& s, int tag, void* m) {
            if (tag != QV_StringType) return -1;
            // The stream stores the text only once it is read whole, so a
            // failed read leaves the member as it was.
            return s.route(*static_cast<string*>(m));
        },
        [](Element* e, void* m) { return insert(*static_cast<string*>(m), e); }, &v);
}

Element* QvStringVectorCoding::fetch(const Vector<string>& v) {
    ArrayElement* array = static_cast<ArrayElement*>(Element::allocate_array());
    Vector<string>& items = const_cast<Vector<string>&>(v);
    for (int i = 0; i < items.size(); i++) array->insert(Element::allocate_string(items[i]));
    return array;
}

int QvStringVectorCoding::put(const Vector<string>& v, QvStream& stream) {
    Vector<string>& items = const_cast<Vector<string>&>(v);
    if (!qv_put_array(stream, items.size())) return 0;
    for (int i = 0; i < items.size(); i++)
        if (!qv_put_string(stream, items[i])) return 0;
    return 1;
}

int QvStringVectorCoding::insert(Vector<string>& v, Element* e) {
    Vector<Element*> members;
    if (e == nullptr || e->type() != QV_ArrayType || !e->to_vector(members)) return 0;
    for (int i = 0; i < members.size(); i++)
        if (members[i]->type() != QV_StringType) return 0;
    v.clear();
    for (int i = 0; i < members.size(); i++) {
        string text;
        v.insert(members[i]->to_string(text));
    }
    return 1;
}

namespace {
int readStringMember(QvStream& stream, int tag, void* items) {
    string text;
    if (tag != QV_StringType || !stream.route(text)) return 0;
    static_cast<Vector<string>*>(items)->insert(text);
    return 1;
}
}  // namespace

int QvStringVectorCoding::decode(Vector<string>& v, QvStream& stream) {
    return qv_decode_plain(stream, qv_read_vector<string, readStringMember>,
                           [](Element* e, void* m) { return insert(*static_cast<Vector<string>*>(m), e); }, &v);
}

