/*
 * Collects the tests and ordering of a selection and turns them into SQL text with placeholders.
 * The add method puts each test in one list and its values in another, and build later writes one
 * "?" per stored value in the same order, so the two must change together. For example,
 * equal("userid", 7) and prefix("energy_tag_name", "ab") give "userid = ? AND
 * substr(energy_tag_name, 1, ?) = ?" with the values 7, 2 and "ab".
 */
#include "qvrdbapi/DBSelection.h"

#include <cinttypes>
#include <cstring>

#include "qvrdbapi/DBObj.h"

namespace {

DBValue intValue(int64_t v, DBValue::Kind k) {
    DBValue out{k, v, 0.0, std::string()};
    return out;
}

DBValue textValue(const char* v) {
    DBValue out{DBValue::Text, 0, 0.0, v ? v : ""};
    return out;
}

// For display only: a quote inside a text is doubled, so O'Brien shows as 'O''Brien'.
std::string readable(const DBValue& v) {
    char buf[64];
    switch (v.kind) {
    case DBValue::Int:
    case DBValue::BigInt: snprintf(buf, sizeof buf, "%" PRId64, v.integer); return buf;
    case DBValue::Double: snprintf(buf, sizeof buf, "%g", v.real); return buf;
    case DBValue::Text: break;
    }
    std::string out = "'";
    for (char c : v.text) {
        out += c;
        if (c == '\'') out += '\'';
    }
    return out + "'";
}

// Characters, not bytes, as SQL's substr counts them in UTF-8 text.
int64_t characters(const std::string& s) {
    int64_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped: "né" is three bytes but counts as
    // 2.
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

DBSelection& DBSelection::add(const char* column, const char* op, DBValue v) {
    tests.push_back(Test{column ? column : "", op});
    // A prefix test stores two values, the length first, because substr's length placeholder
    // stands before the compared text. The length must be taken before `v` is moved away below.
    if (strcmp(op, "prefix") == 0) bound.push_back(intValue(characters(v.text), DBValue::Int));
    bound.push_back(std::move(v));
    return *this;
}

DBSelection& DBSelection::equal(const char* column, int value) { return add(column, "=", intValue(value, DBValue::Int)); }

DBSelection& DBSelection::equal(const char* column, long long value) {
    return add(column, "=", intValue(value, DBValue::BigInt));
}

DBSelection& DBSelection::equal(const char* column, const char* value) { return add(column, "=", textValue(value)); }

DBSelection& DBSelection::less(const char* column, long long value) {
    return add(column, "<", intValue(value, DBValue::BigInt));
}

DBSelection& DBSelection::prefix(const char* column, const char* text) { return add(column, "prefix", textValue(text)); }

// Adds no bound value, so orderings do not shift the placeholders.
DBSelection& DBSelection::orderBy(const char* column, bool descending) {
    ordering.push_back(Order{column ? column : "", descending});
    return *this;
}

// Walks the values alongside the tests, so a prefix test has to step over two of them to keep
// later tests in line.
std::string DBSelection::describe() const {
    std::string out;
    size_t value = 0;
    for (const Test& t : tests) {
        if (!out.empty()) out += " AND ";
        if (strcmp(t.op, "prefix") == 0) {
            ++value;  // the length
            out += t.column + " begins with " + readable(bound[value++]);
        } else {
            out += t.column + " " + t.op + " " + readable(bound[value++]);
        }
    }
    return out;
}

std::string DBSelection::orderText() const {
    std::string out;
    for (const Order& o : ordering) {
        if (!out.empty()) out += ", ";
        out += o.column + (o.descending ? " DESC" : " ASC");
    }
    return out;
}

// Stops at the first unknown column and leaves `*where` and `*order` untouched. A null column name
// was stored as "" and is looked up like any other.
bool DBSelection::build(const DBTableInfo& table, std::string* where, std::string* order) const {
    std::string w, o;
    for (const Test& t : tests) {
        int i = table.find(t.column.c_str());
        if (i < 0) return false;
        // The table's own spelling goes into the text; find ignores case, so the caller's may
        // differ.
        const char* name = table.columns[i].name;
        if (!w.empty()) w += " AND ";
        if (strcmp(t.op, "prefix") == 0) {
            w += std::string("substr(") + name + ", 1, ?) = ?";
        } else {
            w += std::string(name) + " " + t.op + " ?";
        }
    }
    for (const Order& ord : ordering) {
        int i = table.find(ord.column.c_str());
        if (i < 0) return false;
        if (!o.empty()) o += ", ";
        o += std::string(table.columns[i].name) + (ord.descending ? " DESC" : " ASC");
    }
    if (where != nullptr) *where = w;
    if (order != nullptr) *order = o;
    return true;
}
