// The user environment prolog's process. The prolog's standard output and
// standard error come back through one pipe; each line "env ID=value" there
// adds a variable to the environment of the step's tasks (and to the status
// file), every other line is only logged. The prolog's exit is handled once
// both the process has exited and the pipe is at its end, whichever comes
// second, so output of a child the prolog left running is never lost.
#ifndef QV_STARTER_PROLOG_PROCESS_H
#define QV_STARTER_PROLOG_PROCESS_H

#include <stdint.h>

#include "StarterProcess.h"

class EnvironmentBase;
class StatusFile;

class PrologProcess : public StarterProcess {
public:
    // A line and its newline must fit in this buffer with its zero byte.
    static const uint32_t LINE_LIMIT = 65536;
    static const uint32_t FIRST_LENGTH = 4096;

    // `environment` and `status` are the manager's (not owned; either may
    // be null).
    PrologProcess(JobMgr* mgr, EnvironmentBase* environment, StatusFile* status)
        : StarterProcess(UE_PROLOG, mgr), env(environment), status_file(status) {}
    ~PrologProcess() override;

    void terminated() override;
    // One read per readiness of the pipe: the complete lines are parsed, a
    // partial one waits for its newline.
    void readPipe() override;

    // The position after the white space, respectively the identifier
    // characters (letters, digits, underscore), that begin at `p`.
    static char* skipBlank(char* p);
    static char* skipId(char* p);

    EnvironmentBase* env;
    StatusFile* status_file;
    char* buffer = nullptr;
    uint32_t buffer_length = 0;
    uint32_t buffer_offset = 0;
    bool pipeEof = false;
    bool processTerminated = false;

private:
    // The pipe is over: the exit is handled when the process has ended too.
    void endOfPipe();
    // Makes room for at least one more byte; false when nothing can be read
    // (the first buffer could not be had).
    bool makeRoom();
    void parseLine(char* line, uint32_t length);
};

#endif
