// Internal to libqvrdbapi: the ODBC driver manager's entry points, looked up
// by DBLibrary::init after it has loaded the library, and the helpers that
// read a handle's diagnostics. Nothing outside qvrdbapi/ includes this file,
// so that users of the library need no ODBC headers.
#ifndef QVRDBAPI_ODBC_API_H
#define QVRDBAPI_ODBC_API_H

#include <sql.h>
#include <sqlext.h>

#include <string>

struct OdbcApi {
    decltype(&::SQLAllocHandle) AllocHandle;
    decltype(&::SQLFreeHandle) FreeHandle;
    decltype(&::SQLSetEnvAttr) SetEnvAttr;
    decltype(&::SQLSetConnectAttr) SetConnectAttr;
    decltype(&::SQLDriverConnect) DriverConnect;
    decltype(&::SQLDisconnect) Disconnect;
    decltype(&::SQLGetInfo) GetInfo;
    decltype(&::SQLSetStmtAttr) SetStmtAttr;
    decltype(&::SQLPrepare) Prepare;
    decltype(&::SQLBindParameter) BindParameter;
    decltype(&::SQLExecute) Execute;
    decltype(&::SQLExecDirect) ExecDirect;
    decltype(&::SQLBindCol) BindCol;
    decltype(&::SQLFetch) Fetch;
    decltype(&::SQLFreeStmt) FreeStmt;
    decltype(&::SQLRowCount) RowCount;
    decltype(&::SQLEndTran) EndTran;
    decltype(&::SQLGetDiagRec) GetDiagRec;
};

// The loaded entry points, or null while no driver manager is loaded.
const OdbcApi* odbcApi();

// The shared environment handle, allocated on first use (ODBC 3 behaviour,
// no driver-manager pooling). Null when no driver manager is loaded.
SQLHENV odbcEnvironment();

// Kept by DBConnection: the library is not unloaded under an open connection.
void odbcConnectionOpened();
void odbcConnectionClosed();

// True for an ODBC result that carries data: SQL_SUCCESS or
// SQL_SUCCESS_WITH_INFO.
inline bool odbcOk(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// The diagnostics of a handle as one line ("[08001] text; [HY000] text"),
// and whether one of them says the connection is gone (SQLSTATE class 08,
// a timeout, or a server shutting down).
struct OdbcDiagnostics {
    std::string text;
    bool connectionLost = false;
};
OdbcDiagnostics odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle);

#endif
