// Which rows a statement touches, and in which order: tests joined by AND,
// each a column name, a fixed operator and a "?" placeholder whose value is
// bound, never pasted into the statement. Column names are checked against
// the record's table when the statement is built, so only its own column
// names reach the text. A plain value, built and used by one thread.
#ifndef QVRDBAPI_DB_SELECTION_H
#define QVRDBAPI_DB_SELECTION_H

#include <cstdint>
#include <string>
#include <vector>

struct DBTableInfo;

struct DBValue {
    enum Kind { Int, BigInt, Double, Text } kind;
    int64_t integer;
    double real;
    std::string text;
};

class DBSelection {
public:
    DBSelection& equal(const char* column, int value);
    DBSelection& equal(const char* column, long long value);
    DBSelection& equal(const char* column, const char* value);
    DBSelection& less(const char* column, long long value);
    // The column's text begins with `prefix`, compared as literal text
    // (a substring comparison: "%" and "_" have no special meaning).
    DBSelection& prefix(const char* column, const char* prefix);
    // Ascending unless `descending`; several calls order by each in turn.
    DBSelection& orderBy(const char* column, bool descending = false);

    bool empty() const { return tests.empty(); }
    // The tests for the log, values in readable form ("userid = 7 AND
    // energy_tag_name = 'a%b'"); never sent to the database.
    std::string describe() const;
    std::string orderText() const;

    // For TxObject: the statement text of the tests and of the ordering
    // ("" when there are none), checked against `table`; false when a
    // column is not one of its columns.
    bool build(const DBTableInfo& table, std::string* where, std::string* order) const;
    const std::vector<DBValue>& values() const { return bound; }

private:
    struct Test {
        std::string column;
        const char* op;  // "=", "<", or "prefix"
    };
    struct Order {
        std::string column;
        bool descending;
    };
    DBSelection& add(const char* column, const char* op, DBValue v);

    std::vector<Test> tests;
    std::vector<DBValue> bound;  // in placeholder order
    std::vector<Order> ordering;
};

#endif
