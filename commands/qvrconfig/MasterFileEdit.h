// How qvrconfig -i edits the master file: the text rules of its rewrites,
// and every write of it as a whole replacement (a new file beside it,
// written, synced, renamed over it, the folder synced), so that a crash, a
// full disk or a signal leaves the old text or the new one, never a part.
// The replacement uses only calls a signal handler may make: the handler
// that restores the saved text on SIGINT, SIGTERM and SIGQUIT takes the
// same road with buffers prepared beforehand.
#ifndef QV_COMMANDS_QVRCONFIG_MASTER_FILE_EDIT_H
#define QV_COMMANDS_QVRCONFIG_MASTER_FILE_EDIT_H

#include <sys/types.h>

#include <string>

// Which keyword a rewrite points at the database.
enum MasterRewrite { REWRITE_QUIVRDB, REWRITE_QUIVRCONFIG };

// The rewritten text of `text` (lines without their ends; every line of
// the result ends with "\n"): comment and blank lines are kept; the other
// lines naming the keyword are commented out; a QuivrDB rewrite ends with
// "QuivrDB = <dataSource>".
std::string rewriteMasterText(const std::string& text, MasterRewrite rewrite, const std::string& dataSource);

// The whole file at `path` in `text`: 0, or -1 when it cannot be read whole.
int readWholeFile(const char* path, std::string& text);

// Replaces `path` by `length` bytes of `text` through the new file `temp`
// in folder `folder`, with that owner and mode. 0, or -1 with the old file
// left as it was. Async-signal-safe.
int replaceWholeFile(const char* path, const char* temp, const char* folder, const char* text, size_t length,
                     mode_t mode, uid_t uid, gid_t gid);

// The run's master file: its path, the new file's name and its folder
// (prepared when the path is set), and the text a rollback restores.
namespace masterfile {

void setPath(const std::string& path);
const char* path();
// Writes `text` over the file with its owner and mode (0644 and root for a
// file made anew). 0 or -1.
int write(const std::string& text, mode_t mode, uid_t uid, gid_t gid);
// Records the text as it was, with its owner and mode; from then a rollback
// or one of the three signals restores it.
void keepBackup(const std::string& text, mode_t mode, uid_t uid, gid_t gid);
bool hasBackup();
// Restores the backup (nothing without one): 0, or -1.
int restore();
// After a successful run: the signals end the run without restoring.
void disarm();
// Temporary files the signal handler removes.
void setTemporaryFiles(const char* config, const char* admin);
// SIGTERM, SIGINT and SIGQUIT: restore, remove the temporary files, exit 1.
void installSignalHandler();

}  // namespace masterfile

#endif
