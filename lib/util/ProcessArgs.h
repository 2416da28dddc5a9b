// What a Process starts: spawn kind, exit event, descriptor slots and the
// program with its arguments and environment. Everything the child needs is
// built here, in the parent, so that the child only reads it. The Process
// that holds a ProcessArgs owns and deletes it; the exit event and the
// descriptor array belong to the caller and must outlive the child's start.
#ifndef QV_UTIL_PROCESS_ARGS_H
#define QV_UTIL_PROCESS_ARGS_H

class FileDesc;
class SynchronizationEvent;

class ProcessArgs {
public:
    // Spawn kinds; qvsetpenv takes them as mode bits (9 = SPAWNV + SPAWNPENV).
    enum spawn_type { SPAWNV = 1, SPAWNVE = 2, SPAWNL = 4, SPAWNPENV = 8 };

    // `descriptor_count` slots of `descriptor_array` become the child's
    // descriptors 0, 1, ...: a null slot becomes a new pipe whose parent end
    // is stored back into the slot (the caller then owns and deletes it), a
    // given FileDesc is duplicated onto the slot. A count of -1 (or 0) hands
    // nothing over: the child keeps the parent's 0-2.
    ProcessArgs(int spawn_type, int spawn_rc, SynchronizationEvent* sync_event, int descriptor_count,
                FileDesc** descriptor_array);
    ~ProcessArgs();
    ProcessArgs(const ProcessArgs&) = delete;
    ProcessArgs& operator=(const ProcessArgs&) = delete;

    // Copies the program path, the argument vector (null: the path alone) and
    // the environment (null: the parent's at exec time), and builds the shell
    // form and the exec failure text. 0, or -1 with errno (EINVAL, ENOMEM).
    int setCommand(const char* path, const char* const* argv, const char* const* envp);

    int _spawn_type;
    int _spawn_rc;  // the spawn's result: the child's pid, or minus errno
    SynchronizationEvent* _sync_event;
    int _descriptor_count;
    FileDesc** _descriptor_array;
    char* _command;
    char** _arg_array;
    char** _env_array;

private:
    friend class Process;
    friend class ProcessMgr;

    // Filled by ProcessMgr::fork before the fork: per slot, the descriptor
    // the child puts there; spare_fds is set_up_fds's scratch.
    int* child_fds = nullptr;
    int* spare_fds = nullptr;
    // "sh" "-c" "<argument 0> \"$@\"" "sh" <argument 1> ... for /bin/sh: argument
    // 0 is the script, every other argument a positional parameter.
    char** shell_array = nullptr;
    // "<program>: Unable to execute <path>", completed in the child.
    char* exec_message = nullptr;
};

#endif
