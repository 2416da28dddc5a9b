/*
 * Keeps a resource request's amounts by level, with _mpl_id choosing the one read or written, and
 * a list of requests looked up by name. Adding a name the list already has replaces its first
 * match in place; otherwise the request goes to the end.
 */
#include "job/QvResourceReq.h"

#include "util/TextFunctions.h"

QvResourceReq::QvResourceReq() { _amounts.insert(0); }

QvResourceReq::QvResourceReq(const string& name, long long amount, int levels) {
    _name = name;
    for (int l = 0; l < (levels > 0 ? levels : 1); l++) _amounts.insert(amount);
}

long long QvResourceReq::amount() const {
    Vector<long long>& amounts = const_cast<Vector<long long>&>(_amounts);
    if (amounts.size() == 0) return 0;
    // An index outside the vector falls back to slot 0: _mpl_id 2 with one amount reads
    // amounts[0].
    return amounts[_mpl_id >= 0 && _mpl_id < amounts.size() ? _mpl_id : 0];
}

void QvResourceReq::amount(long long value) {
    if (_amounts.size() == 0) _amounts.insert(0);
    _amounts[_mpl_id >= 0 && _mpl_id < _amounts.size() ? _mpl_id : 0] = value;
}

void QvResourceReq::set_mpl_id(int id) {
    // An id with no amount is ignored and the previous level stays selected.
    if (id >= 0 && id < _amounts.size()) _mpl_id = id;
}

int QvResourceReq::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS QvResourceReq
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ResourceReqFields.h"
#include "sdo/FieldTableDefinition.h"

QvResourceReq* ResourceReqList::find(const string& name) const {
    for (QvResourceReq* r : entries())
        if (r != nullptr && strcasecmpx(r->name().c_str(), name.c_str()) == 0) return r;
    return nullptr;
}

QvResourceReq* ResourceReqList::add(const string& name, long long amount) {
    QvResourceReq* made = new QvResourceReq(name, amount, 1);
    std::vector<QvResourceReq*> list = entries();
    bool replaced = false;
    for (QvResourceReq*& r : list)
        if (!replaced && r != nullptr && strcasecmpx(r->name().c_str(), name.c_str()) == 0) {
            r = made;
            replaced = true;
        }
    if (!replaced) list.push_back(made);
    assign(list);
    return made;
}

void ResourceReqList::add(const ResourceReqList& from) {
    // Adding a list to itself would cut multi-level requests down to one level.
    if (&from == this) return;
    // Only the current amount carries over: amounts 4 and 8 with _mpl_id 1 arrive as one level of
    // 8.
    for (QvResourceReq* r : from.entries())
        if (r != nullptr) add(r->name(), r->amount());
}
