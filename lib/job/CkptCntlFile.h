// A checkpointed parallel step's control file: the step's task geometry
// (which task ids run together on each machine) beside its checkpoint
// files, for the checkpoint that restarts it. Named after the checkpoint
// file: "<checkpoint file>.cntl", the file taken under the checkpoint
// directory unless it begins with "/". The caller writes it under the
// identity the file is to have (the step's owner).
#ifndef QV_JOB_CKPT_CNTL_FILE_H
#define QV_JOB_CKPT_CNTL_FILE_H

#include "util/String.h"

class Step;

class CkptCntlFile {
public:
    enum create_rc {
        CNTL_FILE_OK = 0,       // made, empty, open for writing
        CNTL_FILE_FAILURE = 1,  // could not be made: the message says why
        CNTL_FILE_EXISTS = 2,   // one is there already (an earlier start's): kept as it is
    };

    CkptCntlFile(const string& ckpt_dir, const string& ckpt_file);
    // Closes the file when still open.
    ~CkptCntlFile();
    CkptCntlFile(const CkptCntlFile&) = delete;
    CkptCntlFile& operator=(const CkptCntlFile&) = delete;

    // Makes the file (mode 0600, never through a link, never over an
    // existing one); on failure `message` holds "<comp_name>: Cannot open
    // file <path> ...".
    int create(const char* comp_name, string& message);
    // The header line, then for every machine of the step, in the order
    // of its first task instance, one line "<machine> <task id> ...".
    // 0, or -1 with errno when the file is not open or a write failed.
    int writeTaskGeometry(Step& step);
    // 0, or -1 with errno.
    int close();

    const string& path() const { return file_path; }

private:
    string file_path;
    int fd = -1;
};

#endif
