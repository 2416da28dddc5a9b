/*
 * Turns a record's column mask into SQL text and ODBC bindings. The select, update and insert
 * builders and the two bind methods walk the table's columns in the same order and skip the same
 * unselected ones, so the n-th name or "?" in a text matches the n-th binding. The mask must
 * therefore stay unchanged from building a statement until its row has been fetched or its
 * parameters sent. After a fetch, fetch_col uses the indicators in `_ind` to tidy the fields.
 */
#include "qvrdbapi/DBObj.h"

#include <cinttypes>
#include <cstring>
#include <strings.h>

#include "qvrdbapi/OdbcApi.h"

// The bind methods hand the int64_t elements of `_ind` to the driver as SQLLEN pointers, which
// needs both types to have one size.
static_assert(sizeof(SQLLEN) == sizeof(int64_t), "indicators are 64-bit");

namespace {

SQLSMALLINT cType(DBType t) {
    switch (t) {
    case DBType::Int: return SQL_C_SLONG;
    case DBType::BigInt: return SQL_C_SBIGINT;
    case DBType::Double: return SQL_C_DOUBLE;
    case DBType::Text: return SQL_C_CHAR;
    }
    return SQL_C_CHAR;
}

SQLSMALLINT sqlType(DBType t) {
    switch (t) {
    case DBType::Int: return SQL_INTEGER;
    case DBType::BigInt: return SQL_BIGINT;
    case DBType::Double: return SQL_DOUBLE;
    case DBType::Text: return SQL_VARCHAR;
    }
    return SQL_VARCHAR;
}

// The buffer size told to the driver; a text field has one byte more than its column for the
// terminator, so textBytes 63 gives 64.
SQLLEN fieldBytes(const DBColumnInfo& c) {
    switch (c.type) {
    case DBType::Int: return sizeof(int32_t);
    case DBType::BigInt: return sizeof(int64_t);
    case DBType::Double: return sizeof(double);
    case DBType::Text: return c.textBytes + 1;
    }
    return 0;
}

}  // namespace

int DBTableInfo::find(const char* column) const {
    if (column == nullptr) return -1;
    for (int i = 0; i < count; ++i)
        if (strcasecmp(columns[i].name, column) == 0) return i;
    return -1;
}

DBObj::DBObj() : _columns(0) { memset(_ind, 0, sizeof _ind); }

DBObj::~DBObj() {}

// Adds 1 for each selected column; mask bits beyond the table's last column are not counted.
int DBObj::selectedCount() const {
    int n = 0;
    for (int i = 0; i < typeinfo().count; ++i) n += selected(i);
    return n;
}

// Result columns are numbered without gaps: with mask binary 101, column 0 becomes result 1 and
// column 2 becomes result 2, as getSelectStatement lists them. The driver keeps the addresses of
// the fields and indicators and writes to them at each fetch.
int DBObj::bind_col(void* stmt) {
    const OdbcApi* odbc = odbcApi();
    if (odbc == nullptr) return SQL_ERROR;
    const DBTableInfo& t = typeinfo();
    SQLUSMALLINT result = 1;
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        SQLRETURN rc = odbc->BindCol(static_cast<SQLHSTMT>(stmt), result++, cType(t.columns[i].type),
                                     columnData(i), fieldBytes(t.columns[i]), reinterpret_cast<SQLLEN*>(&_ind[i]));
        // Columns bound before the failure stay bound to this record's fields.
        if (!odbcOk(rc)) return rc;
    }
    return 0;
}

// Binds addresses, so the driver reads the field values when the statement is executed, not here.
// With first = 1 and three selected columns the numbers are 1 to 3 and `*next` becomes 4, where
// the values of a WHERE clause can go on. On an error `*next` is left as it was.
int DBObj::bind_param(void* stmt, int first, int* next) {
    const OdbcApi* odbc = odbcApi();
    if (odbc == nullptr) return SQL_ERROR;
    const DBTableInfo& t = typeinfo();
    int number = first;
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        const DBColumnInfo& c = t.columns[i];
        SQLULEN size = c.type == DBType::Text ? c.textBytes : 0;
        // The indicator is set anew because an earlier fetch may have left SQL_NULL_DATA in it,
        // which would send NULL instead of the field. SQL_NTS makes the driver find a text's
        // length by its terminator.
        if (c.type == DBType::Text) {
            _ind[i] = SQL_NTS;
        } else {
            _ind[i] = 0;
        }
        SQLRETURN rc = odbc->BindParameter(static_cast<SQLHSTMT>(stmt), static_cast<SQLUSMALLINT>(number++),
                                           SQL_PARAM_INPUT, cType(c.type), sqlType(c.type), size, 0,
                                           columnData(i), fieldBytes(c), reinterpret_cast<SQLLEN*>(&_ind[i]));
        if (!odbcOk(rc)) return rc;
    }
    if (next != nullptr) *next = number;
    return 0;
}

void DBObj::fetch_col() {
    const DBTableInfo& t = typeinfo();
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        const DBColumnInfo& c = t.columns[i];
        void* field = columnData(i);
        // For a null the driver sets only the indicator, so without this the field would keep the
        // value of the row before.
        if (_ind[i] == SQL_NULL_DATA) {
            memset(field, 0, fieldBytes(c));
        } else if (c.type == DBType::Text) {
            static_cast<char*>(field)[c.textBytes] = '\0';
        }
    }
}

// Text is put between quotes as it stands, without escaping, and is read up to its terminator.
std::string DBObj::dump() const {
    const DBTableInfo& t = typeinfo();
    std::string out;
    char buf[64];
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        if (!out.empty()) out += ", ";
        out += t.columns[i].name;
        out += '=';
        const void* f = columnData(i);
        switch (t.columns[i].type) {
        case DBType::Int: snprintf(buf, sizeof buf, "%d", *static_cast<const int32_t*>(f)); out += buf; break;
        case DBType::BigInt: snprintf(buf, sizeof buf, "%" PRId64, *static_cast<const int64_t*>(f)); out += buf; break;
        case DBType::Double: snprintf(buf, sizeof buf, "%g", *static_cast<const double*>(f)); out += buf; break;
        case DBType::Text: out += '"'; out += static_cast<const char*>(f); out += '"'; break;
        }
    }
    return out;
}

// Gives "" when no column is selected, since a SELECT needs at least one. The caller appends the
// tests after " WHERE ".
std::string DBObj::getSelectStatement(bool withCondition) const {
    const DBTableInfo& t = typeinfo();
    std::string s = "SELECT ";
    bool any = false;
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        if (any) s += ", ";
        s += t.columns[i].name;
        any = true;
    }
    if (!any) return "";
    s += " FROM ";
    s += t.name;
    if (withCondition) s += " WHERE ";
    return s;
}

// The SET placeholders come first in the text, so with two selected columns they take parameters 1
// and 2 and the first test takes 3.
std::string DBObj::getUpdateStatement(bool withCondition) const {
    const DBTableInfo& t = typeinfo();
    std::string s = "UPDATE ";
    s += t.name;
    s += " SET ";
    bool any = false;
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        if (any) s += ", ";
        s += t.columns[i].name;
        s += " = ?";
        any = true;
    }
    if (!any) return "";
    if (withCondition) s += " WHERE ";
    return s;
}

// Names and marks grow together, one "?" per name: columns a and c of table T give "INSERT INTO T
// (a, c) VALUES (?, ?)".
std::string DBObj::getInsertStatement() const {
    const DBTableInfo& t = typeinfo();
    std::string names, marks;
    for (int i = 0; i < t.count; ++i) {
        if (!selected(i)) continue;
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += t.columns[i].name;
        marks += '?';
    }
    if (names.empty()) return "";
    return std::string("INSERT INTO ") + t.name + " (" + names + ") VALUES (" + marks + ")";
}

// The mask plays no part here; without a condition the statement removes every row of the table.
std::string DBObj::getDeleteStatement(bool withCondition) const {
    std::string s = std::string("DELETE FROM ") + typeinfo().name;
    if (withCondition) s += " WHERE ";
    return s;
}

void DBObj::copyText(char* field, size_t capacity, const char* text) {
    if (capacity == 0) return;
    if (text == nullptr) text = "";
    size_t n = strlen(text);
    // One byte is kept for the terminator. With capacity 4, "abé" has 4 bytes, so n becomes 3;
    // text[3] is the second byte of "é", so n steps back to 2 and "ab" is stored.
    if (n >= capacity) {
        n = capacity - 1;
        // Never end on half a UTF-8 character.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    memcpy(field, text, n);
    field[n] = '\0';
}
