/*
 * Keeps one loaded driver manager for the process, with its table of entry points and one shared
 * environment. init fills the table and then publishes it through apiInUse, which odbcApi reads
 * without the lock. Two counts decide the unloading: loadCount for init and release,
 * openConnections for odbcConnectionOpened and odbcConnectionClosed. The library goes when both
 * are 0, whichever gets there last.
 */
#include "qvrdbapi/DBLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "qvrdbapi/DBLog.h"
#include "qvrdbapi/OdbcApi.h"

namespace {

std::mutex libraryLock;       // guards everything below
void* libraryHandle = nullptr;
int loadCount = 0;
OdbcApi api;
// Null while nothing is loaded. It is set only once the whole table is filled, so a reader without
// the lock does not see a half-filled one.
std::atomic<const OdbcApi*> apiInUse{nullptr};
SQLHENV environment = SQL_NULL_HENV;
int openConnections = 0;

// F is deduced from the table's member, so the address is cast to exactly that entry's type.
template <typename F>
bool lookUp(void* handle, const char* symbol, F& entry) {
    entry = reinterpret_cast<F>(dlsym(handle, symbol));
    if (entry == nullptr) DBLog::error("The ODBC library lacks %s.", symbol);
    return entry != nullptr;
}

bool lookUpAll(void* h) {
    // The chain stops at the first missing symbol, so one message is logged. Entries filled by
    // then stay unpublished, because init returns before it sets apiInUse.
    return lookUp(h, "SQLAllocHandle", api.AllocHandle) && lookUp(h, "SQLFreeHandle", api.FreeHandle) &&
           lookUp(h, "SQLSetEnvAttr", api.SetEnvAttr) && lookUp(h, "SQLSetConnectAttr", api.SetConnectAttr) &&
           lookUp(h, "SQLDriverConnect", api.DriverConnect) && lookUp(h, "SQLDisconnect", api.Disconnect) &&
           lookUp(h, "SQLGetInfo", api.GetInfo) && lookUp(h, "SQLSetStmtAttr", api.SetStmtAttr) &&
           lookUp(h, "SQLPrepare", api.Prepare) && lookUp(h, "SQLBindParameter", api.BindParameter) &&
           lookUp(h, "SQLExecute", api.Execute) && lookUp(h, "SQLExecDirect", api.ExecDirect) &&
           lookUp(h, "SQLBindCol", api.BindCol) && lookUp(h, "SQLFetch", api.Fetch) &&
           lookUp(h, "SQLFreeStmt", api.FreeStmt) && lookUp(h, "SQLRowCount", api.RowCount) &&
           lookUp(h, "SQLEndTran", api.EndTran) && lookUp(h, "SQLGetDiagRec", api.GetDiagRec);
}

// The caller holds libraryLock. The environment is freed first, since FreeHandle is code inside
// the library that dlclose may unmap.
void unloadLocked() {
    if (environment != SQL_NULL_HENV) {
        api.FreeHandle(SQL_HANDLE_ENV, environment);
        environment = SQL_NULL_HENV;
    }
    apiInUse.store(nullptr);
    dlclose(libraryHandle);
    libraryHandle = nullptr;
}

}  // namespace

int DBLibrary::init(const char* name) {
    std::lock_guard<std::mutex> hold(libraryLock);
    // The name is not looked at when a library is loaded. This also covers one kept only by open
    // connections: loadCount goes from 0 back to 1 without a new load.
    if (libraryHandle != nullptr) {
        ++loadCount;
        return 0;
    }
    if (name == nullptr || *name == '\0') return -1;
    // RTLD_NOW makes unresolved symbols fail here rather than at some later call; RTLD_LOCAL keeps
    // the library's symbols from serving libraries loaded afterwards.
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // dlerror is read at once because the next dlopen replaces its text; when the fallback fails
    // too, the message holds both reasons.
    std::string reason = h == nullptr ? dlerror() : "";
    if (h == nullptr && strcmp(name, "libodbc.so") == 0) {
        h = dlopen("libodbc.so.2", RTLD_NOW | RTLD_LOCAL);
        if (h == nullptr) reason += std::string("; ") + dlerror();
    }
    if (h == nullptr) {
        DBLog::error("Cannot load the ODBC library %s: %s", name, reason.c_str());
        return -1;
    }
    if (!lookUpAll(h)) {
        dlclose(h);
        return -1;
    }
    libraryHandle = h;
    loadCount = 1;
    apiInUse.store(&api);
    DBLog::trace("Loaded the ODBC library %s.", name);
    return 0;
}

void DBLibrary::release() {
    std::lock_guard<std::mutex> hold(libraryLock);
    // A release too many is ignored, so loadCount cannot fall below 0.
    if (libraryHandle == nullptr || loadCount == 0) return;
    // A connection still open keeps the library: its driver's code is in use.
    if (--loadCount == 0 && openConnections == 0) unloadLocked();
}

bool DBLibrary::loaded() { return apiInUse.load() != nullptr; }

const OdbcApi* odbcApi() { return apiInUse.load(); }

// Made at the first request and then shared. A failed allocation is not remembered, so the next
// call tries again.
SQLHENV odbcEnvironment() {
    std::lock_guard<std::mutex> hold(libraryLock);
    if (libraryHandle == nullptr) return SQL_NULL_HENV;
    if (environment == SQL_NULL_HENV) {
        SQLHENV env = SQL_NULL_HENV;
        if (!odbcOk(api.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) {
            DBLog::error("Cannot allocate an ODBC environment.");
            return SQL_NULL_HENV;
        }
        // ODBC requires the version to be set before a connection handle is allocated from the
        // environment. The number itself travels in the pointer argument.
        api.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        environment = env;
    }
    return environment;
}

void odbcConnectionOpened() {
    std::lock_guard<std::mutex> hold(libraryLock);
    ++openConnections;
}

void odbcConnectionClosed() {
    std::lock_guard<std::mutex> hold(libraryLock);
    // Finishes an unload that release put off: after init, one connection opened and release,
    // loadCount is 0 and openConnections 1; closing that connection unloads the library.
    if (--openConnections == 0 && loadCount == 0 && libraryHandle != nullptr) unloadLocked();
}

// Call it right after the failed call, because the next ODBC call on the same handle discards its
// records. The result is empty without a library or a handle.
OdbcDiagnostics odbcDiagnostics(SQLSMALLINT handleType, SQLHANDLE handle) {
    OdbcDiagnostics out;
    const OdbcApi* odbc = odbcApi();
    if (odbc == nullptr || handle == SQL_NULL_HANDLE) return out;
    // Records are numbered from 1. Reading ends at the first one that cannot be had, or after
    // eight.
    for (SQLSMALLINT rec = 1; rec <= 8; ++rec) {
        // An SQLSTATE has five characters; the sixth byte is for the terminating null.
        SQLCHAR state[6] = {0};
        SQLCHAR message[512] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = odbc->GetDiagRec(handleType, handle, rec, state, &native, message,
                                        sizeof message, &length);
        if (!odbcOk(rc)) break;
        const char* s = reinterpret_cast<const char*>(state);
        if (!out.text.empty()) out.text += "; ";
        out.text += "[";
        out.text += s;
        out.text += "] ";
        out.text += reinterpret_cast<const char*>(message);
        // 08: connection exception; HYT00/HYT01: timeouts; 57P0x: the
        // server is shutting down or restarting.
        if (strncmp(s, "08", 2) == 0 || strcmp(s, "HYT00") == 0 || strcmp(s, "HYT01") == 0 ||
            strncmp(s, "57P0", 4) == 0)
            out.connectionLost = true;
    }
    while (!out.text.empty() && (out.text.back() == '\n' || out.text.back() == ' ')) out.text.pop_back();
    return out;
}
