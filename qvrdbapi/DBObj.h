// The base of the generated record classes: one object holds one row of one
// table. The column mask `_columns` (bit i = column i of the table) says
// which columns a statement reads or writes; `_ind` holds each column's
// length or null indicator after a fetch. The record's own thread uses it;
// a TxObject binds its fields while a query on it is open, so the record
// must outlive the query (close or a new query ends the binding).
#ifndef QVRDBAPI_DB_OBJ_H
#define QVRDBAPI_DB_OBJ_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class DBType { Int, BigInt, Double, Text };

struct DBColumnInfo {
    const char* name;
    DBType type;
    int textBytes;  // Text: the most bytes the column holds (its field has one more)
};

struct DBTableInfo {
    const char* name;
    const DBColumnInfo* columns;
    int count;
    // The column's index, -1 when the table has no such column.
    int find(const char* column) const;
};

// The tables the library knows, by name (no case); null for any other.
const DBTableInfo* dbFindTable(const char* name);

class DBObj {
public:
    DBObj();
    virtual ~DBObj();

    uint64_t _columns;
    int64_t _ind[64];

    // The table of the record's class.
    virtual const DBTableInfo& typeinfo() const = 0;
    // The field of column i (generated).
    virtual void* columnData(int i) = 0;
    const void* columnData(int i) const { return const_cast<DBObj*>(this)->columnData(i); }

    // Binds the selected columns to the result columns of statement
    // `stmt` (an ODBC statement handle), in column order. 0 or the ODBC result.
    virtual int bind_col(void* stmt);
    // Binds the selected columns as parameters first, first+1, ... 0 or the
    // ODBC result; `*next` receives the number after the last one.
    virtual int bind_param(void* stmt, int first, int* next);
    // After a fetch: a null column becomes 0 or "", a text is terminated.
    virtual void fetch_col();
    // The selected columns as "name=value, ..." for the log.
    virtual std::string dump() const;

    // Statement texts for the selected columns, for the tables the library
    // knows; `withCondition` ends them with " WHERE " for a selection's text.
    virtual std::string getSelectStatement(bool withCondition) const;
    virtual std::string getUpdateStatement(bool withCondition) const;
    virtual std::string getInsertStatement() const;
    virtual std::string getDeleteStatement(bool withCondition) const;

    bool selected(int i) const { return i < 64 && ((_columns >> i) & 1) != 0; }
    int selectedCount() const;

protected:
    // Copies `text` into a text field of `capacity` bytes (its column's
    // textBytes + 1), cut at a character boundary, always terminated.
    static void copyText(char* field, size_t capacity, const char* text);
};

#endif
