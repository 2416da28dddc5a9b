// Loading and unloading of the ODBC driver manager, which libqvrdbapi reaches
// only through dlopen so that programs start (and report a clear message)
// on machines without it. Loads are counted: each successful init is undone
// by one release, and the library is unloaded at the last release once no
// connection is open. Callable from any thread.
#ifndef QVRDBAPI_DB_LIBRARY_H
#define QVRDBAPI_DB_LIBRARY_H

class DBLibrary {
public:
    // Loads the driver manager `name` ("libodbc.so"). Where only the run-time
    // package is installed that name does not exist, so "libodbc.so" falls
    // back on "libodbc.so.2". 0 on success (also when it is loaded already),
    // -1 when it cannot be loaded or lacks an entry point; the reason is
    // logged. The caller gives the user its message and exit status.
    static int init(const char* name);
    static void release();
    static bool loaded();
};

#endif
