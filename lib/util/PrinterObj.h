// The abstract printer object: where a Printer's formatted messages go.
// Reference counted: a Printer holds one reference on its object, and the
// release that brings the count to 0 deletes it. An object handed a message
// through dprintfx(string*) owns that string and deletes it.
#ifndef QV_UTIL_PRINTER_OBJ_H
#define QV_UTIL_PRINTER_OBJ_H

#include <cstdio>

#include "thread/Mutex.h"
#include "util/UiList.h"

class string;

class PrinterObj {
public:
    PrinterObj() : ref_lock(new Mutex), ref_count(0) {}
    virtual ~PrinterObj() { delete ref_lock; }
    PrinterObj(const PrinterObj&) = delete;
    PrinterObj& operator=(const PrinterObj&) = delete;

    virtual int open(char* path) = 0;
    // Writes one message and deletes it; returns the characters written.
    virtual int dprintfx(string* msg) = 0;
    virtual int dcopy(char* path) = 0;
    virtual const char* getName() = 0;
    virtual FILE* get_fp() { return nullptr; }
    virtual void disablePrint() {}
    virtual void flushPrint() {}
    virtual void dequeueMsgList(UiList<string>&) {}
    virtual void printQueues(UiList<string>&) {}

    // The count after the change, under ref_lock.
    int get_ref() {
        MutexLock held(*ref_lock);
        return ++ref_count;
    }
    // Deletes the object when the count reaches 0; the caller must not touch
    // it after a release that returns 0.
    int rel_ref() {
        int left;
        {
            MutexLock held(*ref_lock);
            left = --ref_count;
        }
        if (left == 0) delete this;
        return left;
    }

protected:
    Mutex* ref_lock;  // guards ref_count
    int ref_count;
};

#endif
