/*
 * Turns records and selections into SQL statements and executes them over ODBC on one connection.
 * The reading and writing operations check the selection's columns against the table, build the
 * text, and pass it to run(), which prepares, binds and executes. A query keeps its statement open
 * in the object, and fetch() then steps through it using two flags; the writes and count() free
 * their statement before they return. Failures seen by the driver are reported to the connection
 * through noteFailure(). The destructor ends the query first, then rolls back open work, and only
 * then returns a pooled connection.
 */
#include "qvrdbapi/TxObject.h"

#include <vector>

#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/OdbcApi.h"

namespace {

// The bound values of a selection for the trace.
std::string valuesText(const DBSelection& where) {
    // The values 7 and abc give: 7, 'abc'. The quotes are for the reader only, since run() binds
    // the values as parameters and never puts this text into the SQL.
    std::string out;
    for (const DBValue& v : where.values()) {
        if (!out.empty()) out += ", ";
        if (v.kind == DBValue::Text) {
            out += "'" + v.text + "'";
        } else if (v.kind == DBValue::Double) {
            out += std::to_string(v.real);
        } else {
            out += std::to_string(v.integer);
        }
    }
    return out;
}

}  // namespace

// Defined only by the test programs (DBTestSupport.cpp), so that a test can
// fail a chosen fetch; in the daemons the weak reference stays null.
extern "C" int qvdb_test_fetch_fault() __attribute__((weak));

// A connection that is not open counts as none, so run() refuses to work on it. The pool stays
// null, which keeps the destructor from releasing a connection that belongs to the caller.
TxObject::TxObject(DBConnection* connection)
    : conn(connection), pool(nullptr), stmt(nullptr), queried(nullptr), rowPending(false), rowsLeft(false),
      autoCommitOff(false), lastRows(0) {
    if (conn != nullptr && !conn->connected()) conn = nullptr;
}

TxObject::TxObject(DBConnectionPool* p)
    : conn(nullptr), pool(p), stmt(nullptr), queried(nullptr), rowPending(false), rowsLeft(false),
      autoCommitOff(false), lastRows(0) {
    if (pool != nullptr) conn = pool->acquire();
}

TxObject::~TxObject() {
    closeStatement();
    if (conn != nullptr && autoCommitOff) {
        // Uncommitted work is dropped, and the connection goes back in the
        // mode a new user expects.
        endTransaction(false);
        // Must follow the rollback: in ODBC, turning auto-commit back on commits a transaction
        // that is still open.
        setAutoCommit(true);
    }
    if (pool != nullptr) pool->release(conn);
}

int TxObject::setAutoCommit(bool on) {
    const OdbcApi* odbc = odbcApi();
    if (conn == nullptr || odbc == nullptr) return DB_ERROR;
    SQLRETURN rc = odbc->SetConnectAttr(conn->handle(), SQL_ATTR_AUTOCOMMIT,
                                        reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!odbcOk(rc)) {
        conn->noteFailure(SQL_HANDLE_DBC, conn->handle(), rc, on ? "auto-commit on" : "auto-commit off");
        return rc;
    }
    // Changed only after the driver has accepted the mode, because the destructor decides by this
    // flag whether to roll back.
    autoCommitOff = !on;
    return DB_SUCCESS;
}

// Freeing the handle also drops its column bindings into the record. The fields are reset as well,
// so a repeated call does nothing and a later fetch() reports no data.
void TxObject::closeStatement() {
    if (stmt != nullptr) {
        const OdbcApi* odbc = odbcApi();
        if (odbc != nullptr) odbc->FreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = nullptr;
    }
    queried = nullptr;
    rowPending = false;
    rowsLeft = false;
}

// Prepares `sql`, binds the record's columns as the first parameters (when
// `params`), then the selection's values, and executes. The statement is
// handed back in *statement (freed here on failure).
int TxObject::run(const std::string& sql, const DBSelection* where, DBObj* params, void** statement) {
    const OdbcApi* odbc = odbcApi();
    *statement = nullptr;
    if (conn == nullptr || odbc == nullptr) {
        DBLog::error("No database connection for \"%s\".", sql.c_str());
        return DB_ERROR;
    }
    // Built even when tracing is off, because the failure message below needs it too.
    std::string values = where != nullptr ? valuesText(*where) : "";
    if (DBLog::tracing()) {
        std::string rec = params != nullptr ? params->dump() : "";
        DBLog::trace("SQL: %s%s%s%s%s", sql.c_str(), rec.empty() ? "" : "; record: ", rec.c_str(),
                     values.empty() ? "" : "; values: ", values.c_str());
    }
    SQLHSTMT st = SQL_NULL_HSTMT;
    SQLRETURN rc = odbc->AllocHandle(SQL_HANDLE_STMT, conn->handle(), &st);
    if (!odbcOk(rc)) {
        conn->noteFailure(SQL_HANDLE_DBC, conn->handle(), rc, sql.c_str());
        return rc;
    }
    std::string what = sql + (values.empty() ? "" : " with values " + values);
    // A limit of zero or less sets nothing and leaves the driver's default in force.
    int seconds = conn->statementTimeout();
    if (seconds > 0)
        odbc->SetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(seconds)), 0);
    rc = odbc->Prepare(st, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    // Stays 1 when there is no record, so the selection's values then start at the first
    // parameter.
    int next = 1;
    if (odbcOk(rc) && params != nullptr) rc = params->bind_param(st, 1, &next);
    // Indicators and integers live until the execution below is over.
    std::vector<SQLLEN> indicators;
    std::vector<DBValue> copies;
    if (odbcOk(rc) && where != nullptr) {
        // Copied because BindParameter takes writable pointers while the selection is const.
        copies = where->values();
        // Sized before the loop: the driver keeps the address of each element until Execute, and
        // growing the vector later could move them.
        indicators.resize(copies.size());
        for (size_t i = 0; i < copies.size() && odbcOk(rc); ++i) {
            DBValue& v = copies[i];
            // Record columns come first, as SET stands before WHERE in an update. With three
            // columns set, next is 4 and the selection's values become parameters 4, 5 and so on.
            SQLUSMALLINT number = static_cast<SQLUSMALLINT>(next + i);
            switch (v.kind) {
            case DBValue::Int:
            case DBValue::BigInt:
                indicators[i] = 0;
                rc = odbc->BindParameter(st, number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                         v.kind == DBValue::Int ? SQL_INTEGER : SQL_BIGINT, 0, 0, &v.integer, 0,
                                         &indicators[i]);
                break;
            case DBValue::Double:
                indicators[i] = 0;
                rc = odbc->BindParameter(st, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &v.real, 0,
                                         &indicators[i]);
                break;
            case DBValue::Text:
                // SQL_NTS lets the driver find the end of the text by its NUL. The column size is
                // raised to 1 for an empty text, because ODBC drivers may reject a size of 0 for
                // SQL_VARCHAR.
                indicators[i] = SQL_NTS;
                rc = odbc->BindParameter(st, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
                                         v.text.size() > 0 ? v.text.size() : 1, 0, &v.text[0],
                                         static_cast<SQLLEN>(v.text.size() + 1), &indicators[i]);
                break;
            }
        }
    }
    if (odbcOk(rc)) rc = odbc->Execute(st);
    // SQL_NO_DATA is no failure here: ODBC 3 returns it for an update or delete that touches no
    // row. The statement is then still handed over, and the caller has to free it.
    if (!odbcOk(rc) && rc != SQL_NO_DATA) {
        conn->noteFailure(SQL_HANDLE_STMT, st, rc, what.c_str());
        odbc->FreeHandle(SQL_HANDLE_STMT, st);
        return rc == SQL_SUCCESS_WITH_INFO ? DB_ERROR : rc;
    }
    *statement = st;
    return rc == SQL_NO_DATA ? DB_NO_DATA : DB_SUCCESS;
}

int TxObject::query(DBObj& record, const DBSelection& where, bool bind) {
    // Comes before the checks, so even a query that is refused below ends the previous one.
    closeStatement();
    std::string condition, order;
    if (!where.build(record.typeinfo(), &condition, &order)) {
        DBLog::error("A selection names a column that table %s does not have: %s; order %s.",
                     record.typeinfo().name, where.describe().c_str(), where.orderText().c_str());
        return DB_ERROR;
    }
    // The argument tells whether a condition will follow, since its text is appended as it stands.
    std::string sql = record.getSelectStatement(!condition.empty());
    if (sql.empty()) {
        DBLog::error("A query on table %s selects no column.", record.typeinfo().name);
        return DB_ERROR;
    }
    sql += condition;
    if (!order.empty()) sql += " ORDER BY " + order;
    void* st = nullptr;
    int rc = run(sql, &where, nullptr, &st);
    if (rc != DB_SUCCESS) return rc == DB_NO_DATA ? DB_ERROR : rc;
    const OdbcApi* odbc = odbcApi();
    if (bind) {
        rc = record.bind_col(st);
        if (rc != 0) {
            conn->noteFailure(SQL_HANDLE_STMT, st, rc, sql.c_str());
            odbc->FreeHandle(SQL_HANDLE_STMT, st);
            return rc;
        }
    }
    // From here the object owns the statement, so the failure paths below can free it through
    // closeStatement().
    stmt = st;
    queried = &record;
    rowsLeft = true;
    // Fetched ahead, so that the caller learns at once whether rows exist.
    SQLRETURN f = odbc->Fetch(st);
    if (f == SQL_NO_DATA) {
        closeStatement();
        return DB_NO_DATA;
    }
    if (!odbcOk(f)) {
        conn->noteFailure(SQL_HANDLE_STMT, st, f, sql.c_str());
        closeStatement();
        return f;
    }
    if (bind) record.fetch_col();
    // With two rows, the first fetch() hands out this one without asking the driver, the second
    // reads row two, and the third gets SQL_NO_DATA and returns 100.
    rowPending = true;
    return DB_SUCCESS;
}

int TxObject::fetch(DBObj& record) {
    if (queried == nullptr) return DB_NO_DATA;
    // Compared by address, not by type: the columns are bound to the members of the queried
    // object, so another record of the same table would stay unfilled.
    if (&record != queried) {
        DBLog::error("A fetch on table %s names another record than its query.", record.typeinfo().name);
        return DB_ERROR;
    }
    if (qvdb_test_fetch_fault != nullptr && qvdb_test_fetch_fault() != 0) {
        DBLog::error("A fetch on table %s failed (test fault).", record.typeinfo().name);
        // With both flags cleared, a fetch() after the failure returns DB_NO_DATA instead of
        // resuming the walk.
        rowPending = false;
        rowsLeft = false;
        return DB_ERROR;
    }
    if (rowPending) {
        rowPending = false;
        return DB_SUCCESS;
    }
    if (!rowsLeft) return DB_NO_DATA;
    const OdbcApi* odbc = odbcApi();
    SQLRETURN f = odbc->Fetch(stmt);
    if (f == SQL_NO_DATA) {
        // Spares the driver further calls past the end. The statement itself stays open until
        // close(), another query or the end of the transaction.
        rowsLeft = false;
        return DB_NO_DATA;
    }
    if (!odbcOk(f)) {
        conn->noteFailure(SQL_HANDLE_STMT, stmt, f, "fetch");
        rowsLeft = false;
        return f == SQL_SUCCESS_WITH_INFO ? DB_ERROR : f;
    }
    record.fetch_col();
    return DB_SUCCESS;
}

// The argument is not looked at; whichever query is open gets closed.
int TxObject::close(DBObj&) {
    closeStatement();
    return DB_SUCCESS;
}

int TxObject::insert(DBObj& record) {
    std::string sql = record.getInsertStatement();
    if (sql.empty()) return DB_ERROR;
    void* st = nullptr;
    int rc = run(sql, nullptr, &record, &st);
    // Reset before the check, so a failed insert leaves rowCount() at 0 rather than at the number
    // of an earlier statement.
    lastRows = 0;
    if (st != nullptr) {
        SQLLEN rows = 0;
        odbcApi()->RowCount(st, &rows);
        lastRows = rows;
        odbcApi()->FreeHandle(SQL_HANDLE_STMT, st);
    }
    // An insert has no rows to miss, so "no data" is turned into an error here, unlike in update()
    // and del().
    return rc == DB_NO_DATA ? DB_ERROR : rc;
}

int TxObject::update(DBObj& record, const DBSelection& where) {
    std::string condition;
    // No order is asked for, since an update has no use for one.
    if (!where.build(record.typeinfo(), &condition, nullptr)) {
        DBLog::error("An update names a column that table %s does not have: %s.", record.typeinfo().name,
                     where.describe().c_str());
        return DB_ERROR;
    }
    std::string sql = record.getUpdateStatement(!condition.empty());
    if (sql.empty()) return DB_ERROR;
    sql += condition;
    void* st = nullptr;
    int rc = run(sql, &where, &record, &st);
    lastRows = 0;
    if (st != nullptr) {
        SQLLEN rows = 0;
        // After DB_NO_DATA the count is not asked for and stays 0.
        if (rc == DB_SUCCESS) odbcApi()->RowCount(st, &rows);
        lastRows = rows;
        odbcApi()->FreeHandle(SQL_HANDLE_STMT, st);
    }
    // Drivers report an unmatched update either as SQL_NO_DATA or as success with zero rows; both
    // reach the caller as 100.
    if (rc == DB_SUCCESS && lastRows == 0) return DB_NO_DATA;
    return rc;
}

int TxObject::del(DBObj& record, const DBSelection& where) {
    std::string condition;
    if (!where.build(record.typeinfo(), &condition, nullptr)) {
        DBLog::error("A delete names a column that table %s does not have: %s.", record.typeinfo().name,
                     where.describe().c_str());
        return DB_ERROR;
    }
    std::string sql = record.getDeleteStatement(!condition.empty()) + condition;
    void* st = nullptr;
    // No record is passed, so the selection's values are bound from parameter 1; the record only
    // supplies the table.
    int rc = run(sql, &where, nullptr, &st);
    lastRows = 0;
    if (st != nullptr) {
        SQLLEN rows = 0;
        if (rc == DB_SUCCESS) odbcApi()->RowCount(st, &rows);
        lastRows = rows;
        odbcApi()->FreeHandle(SQL_HANDLE_STMT, st);
    }
    if (rc == DB_SUCCESS && lastRows == 0) return DB_NO_DATA;
    return rc;
}

long long TxObject::count(const char* table, const DBSelection& where) {
    // A table name cannot be bound as a parameter, so it is looked up first, and the SQL takes the
    // name from the table's own description, not from the caller.
    const DBTableInfo* t = dbFindTable(table);
    if (t == nullptr) {
        DBLog::error("count: no such table \"%s\".", table ? table : "");
        return -1;
    }
    std::string condition;
    if (!where.build(*t, &condition, nullptr)) {
        DBLog::error("A count names a column that table %s does not have: %s.", t->name, where.describe().c_str());
        return -1;
    }
    std::string sql = std::string("SELECT COUNT(*) FROM ") + t->name;
    if (!condition.empty()) sql += " WHERE " + condition;
    void* st = nullptr;
    int rc = run(sql, &where, nullptr, &st);
    if (rc != DB_SUCCESS) {
        // The statement is set when run() returned DB_NO_DATA and null after its other failures.
        if (st != nullptr) odbcApi()->FreeHandle(SQL_HANDLE_STMT, st);
        return -1;
    }
    const OdbcApi* odbc = odbcApi();
    SQLBIGINT n = -1;
    SQLLEN ind = 0;
    // Bound before the fetch, which writes the single result row straight into n.
    SQLRETURN f = odbc->BindCol(st, 1, SQL_C_SBIGINT, &n, 0, &ind);
    if (odbcOk(f)) f = odbc->Fetch(st);
    if (!odbcOk(f)) {
        conn->noteFailure(SQL_HANDLE_STMT, st, f, sql.c_str());
        // Makes -1 certain, whatever the failed call may have left in n.
        n = -1;
    }
    odbc->FreeHandle(SQL_HANDLE_STMT, st);
    return n;
}

int TxObject::endTransaction(bool commitWork) {
    const OdbcApi* odbc = odbcApi();
    if (conn == nullptr || odbc == nullptr) return DB_ERROR;
    // An open query does not outlive the transaction: rows not yet fetched are given up, so a
    // caller has to finish reading before it commits.
    closeStatement();
    SQLRETURN rc = odbc->EndTran(SQL_HANDLE_DBC, conn->handle(), commitWork ? SQL_COMMIT : SQL_ROLLBACK);
    if (!odbcOk(rc)) {
        conn->noteFailure(SQL_HANDLE_DBC, conn->handle(), rc, commitWork ? "commit" : "rollback");
        return rc;
    }
    return DB_SUCCESS;
}

int TxObject::commit() { return endTransaction(true); }

int TxObject::rollback() { return endTransaction(false); }
