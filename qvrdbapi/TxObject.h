// A unit of work on one database connection: a connection the caller owns,
// or one borrowed from a pool for the object's lifetime (null when the pool
// had none in time: test getConnection() before use; every operation then
// fails). One query is open at a time; its record is bound until close or
// the next query. With auto-commit off, work not committed when the object
// is destroyed is rolled back. Used by one thread.
#ifndef QVRDBAPI_TX_OBJECT_H
#define QVRDBAPI_TX_OBJECT_H

#include <string>

#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBConnectionPool.h"
#include "qvrdbapi/DBObj.h"
#include "qvrdbapi/DBSelection.h"

constexpr int DB_SUCCESS = 0;
constexpr int DB_NO_DATA = 100;  // as ODBC: no (more) rows
constexpr int DB_ERROR = -1;

class TxObject {
public:
    explicit TxObject(DBConnection* connection);
    explicit TxObject(DBConnectionPool* pool);
    ~TxObject();
    TxObject(const TxObject&) = delete;
    TxObject& operator=(const TxObject&) = delete;

    DBConnection* getConnection() const { return conn; }

    int setAutoCommit(bool on);

    // Selects the record's selected columns of the rows that `where`
    // selects, in its order. 0 when there is a row (the first is then in
    // the record and the next fetch returns it), 100 when none, DB_ERROR or
    // the ODBC result on failure (a missing table fails). With `bind`
    // false the rows are walked without being copied into the record.
    int query(DBObj& record, const DBSelection& where, bool bind);
    int query(DBObj& record) { return query(record, DBSelection(), true); }
    // 0 when a row was copied into the record, 100 when none is left,
    // anything else an error. The record is the one of the query.
    int fetch(DBObj& record);
    // Ends the open query, and any read still in progress on it.
    int close(DBObj& record);

    // The record's selected columns as a new row. 0, or the SQL status.
    int insert(DBObj& record);
    // Sets the record's selected columns in the rows of `where`: 0, 100
    // when no row matched, or the SQL status.
    int update(DBObj& record, const DBSelection& where);
    // The rows of `where` in the known table `table`: their number, or -1.
    long long count(const char* table, const DBSelection& where);
    // Deletes the rows of `where` from the record's table: 0, 100 when no
    // row matched, or the SQL status.
    int del(DBObj& record, const DBSelection& where);

    int commit();
    int rollback();
    // Rows touched by the last insert, update or del.
    long long rowCount() const { return lastRows; }

private:
    int run(const std::string& sql, const DBSelection* where, DBObj* params, void** statement);
    void closeStatement();
    int endTransaction(bool commitWork);

    DBConnection* conn;
    DBConnectionPool* pool;
    void* stmt;        // of the open query
    DBObj* queried;    // its record
    bool rowPending;   // the query's first row waits in the record
    bool rowsLeft;
    bool autoCommitOff;
    long long lastRows;
};

#endif
