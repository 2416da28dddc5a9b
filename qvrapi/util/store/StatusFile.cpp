/*
 * Keeps what a step must remember across a restart in a file of its own, as a sequence of
 * checksummed records. Opening checks the folder and the file, finds the last good record and sets
 * `end` behind it. Saving writes one record at `end` and moves `end` only on success; restoring
 * reads the whole file again and picks out one kind. The kind decides which type the caller's void
 * pointer must have. When no usable file could be opened, `fd` stays negative, so saving fails and
 * restoring answers end of file.
 */
#include "util/StatusFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "thread/Env.h"
#include "util/Dprintf.h"
#include "util/StoreFiles.h"

namespace {

// A record is the kind and the length, four bytes each, then the value, then a four-byte checksum.
// One that holds an int therefore takes 8 + 4 + 4 = 16 bytes.
const uint32_t kHeader = 8;
const uint32_t kMaxValue = 1 << 20;  // a longer length is garbage

// Disk calls go through the current environment, which lets a test make a chosen call fail.
StoreFiles& files() { return *Env::current().files(); }

// Writes the lowest byte first, so the file does not depend on the host's byte order: 7 becomes 07
// 00 00 00. getWord is the exact reverse.
void putWord(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((char)((v >> (8 * i)) & 0xff));
}
uint32_t getWord(const char* p) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--) v = (v << 8) | (unsigned char)p[i];
    return v;
}

// The kinds whose value is an int. This test and the next one guard the casts in save and restore,
// so a new kind must be placed in the group that matches its callers' pointers.
bool isIntKind(int kind) {
    return kind == StatusFile::RUN_EPILOG || kind == StatusFile::RUN_UE_EPILOG ||
           kind == StatusFile::SWITCH_TABLE || kind == StatusFile::FREE_RSET;
}
// All four are saved from a string, but restore fills a list for ENV and PROLOG_ENV and a single
// string for the other two.
bool isStringKind(int kind) {
    return kind == StatusFile::ENV || kind == StatusFile::PROLOG_ENV || kind == StatusFile::RSET_LIST ||
           kind == StatusFile::SCHEDD_HOST;
}
// The records a recovering starter acts on reach the disk before save returns.
bool isDurableKind(int kind) {
    // The other kinds are written without a sync: they survive the death of the process, but may
    // be lost if the machine goes down.
    return kind == StatusFile::RUN_EPILOG || kind == StatusFile::RUN_UE_EPILOG ||
           kind == StatusFile::FREE_RSET || kind == StatusFile::RSET_LIST || kind == StatusFile::SCHEDD_HOST;
}

// Calls `visit(kind, bytes, length)` for every good record in order; the
// answer is STATUS_FILE_DAMAGED when bytes follow the last good record.
int parse(const std::string& data, off_t& good_end,
          const std::function<void(uint32_t, const char*, uint32_t)>& visit) {
    size_t at = 0;
    while (at < data.size()) {
        // Twelve bytes is the smallest record, one with an empty value. Passing this test also
        // keeps the subtraction two lines below from wrapping.
        if (data.size() - at < kHeader + 4) break;
        uint32_t kind = getWord(data.data() + at);
        uint32_t length = getWord(data.data() + at + 4);
        if (length > kMaxValue || data.size() - at - kHeader - 4 < length) break;
        // The checksum covers the header as well as the value, so a damaged kind or length is
        // caught too.
        uint32_t crc = (uint32_t)crc32_z(0, (const Bytef*)data.data() + at, kHeader + length);
        if (crc != getWord(data.data() + at + kHeader + length)) break;
        visit(kind, data.data() + at + kHeader, length);
        at += kHeader + length + 4;
    }
    // `at` moves only past complete records, so this is the offset where the next record may be
    // written.
    good_end = (off_t)at;
    return at == data.size() ? StatusFile::STATUS_FILE_OK : StatusFile::STATUS_FILE_DAMAGED;
}

// The whole file; false when a read failed.
bool readWhole(int fd, std::string& data) {
    char buffer[8192];
    // Reads by explicit offset until pread gives 0, so short reads are simply continued and an
    // interrupted one is repeated.
    for (off_t at = 0;;) {
        ssize_t n = files().pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        data.append(buffer, (size_t)n);
        at += n;
    }
}

}  // namespace

StatusFile::StatusFile(const string& step_id, open_mode mode, const string& spool_dir, uid_t owner)
    : step(step_id) {
    open(mode, spool_dir, owner);
}

StatusFile::~StatusFile() {
    if (fd >= 0) files().close(fd);
}

// Makes the folder if it is missing and accepts it only if it is a real directory of `owner`.
// lstat does not follow links, so a link to a folder fails the S_ISDIR test.
bool StatusFile::folderUsable(const string& folder, uid_t owner) {
    struct stat st;
    if (files().lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT || files().mkdir(folder.c_str(), 0700) != 0 ||
            files().lstat(folder.c_str(), &st) != 0) {
            dprintfx(D_ALWAYS, "%s Cannot make the status folder %s, errno=%d.\n", step.c_str(), folder.c_str(),
                     errno);
            return false;
        }
    }
    // The mask 022 stands for write permission of group and others: mode 0755 passes, 0775 does
    // not.
    if (!S_ISDIR(st.st_mode) || st.st_uid != owner || (st.st_mode & 022) != 0) {
        dprintfx(D_ALWAYS, "%s The status folder %s is not a folder of uid %d alone; no status file.\n",
                 step.c_str(), folder.c_str(), (int)owner);
        return false;
    }
    return true;
}

void StatusFile::open(open_mode mode, const string& spool_dir, uid_t owner) {
    const char* id = step.c_str();
    // The step id becomes a file name, so ids such as "../evil" or "a/b", which could lead out of
    // the status folder, are turned down before any path is built.
    if (step.length() == 0 || id[0] == '.' || strchr(id, '/') != nullptr || spool_dir.length() == 0) {
        dprintfx(D_ALWAYS, "%s No status file for step id \"%s\" in spool \"%s\".\n", id, id, spool_dir.c_str());
        return;
    }
    string folder = spool_dir;
    folder += "/status";
    if (!folderUsable(folder, owner)) return;
    file_path = folder;
    file_path += "/";
    file_path += step;
    // Both modes create a missing file, so recovering without one starts empty. Only FRESH
    // discards existing records, and O_NOFOLLOW makes the open fail on a link.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (mode == FRESH ? O_TRUNC : 0);
    fd = files().open(file_path.c_str(), flags, 0600);
    if (fd < 0) {
        dprintfx(D_ALWAYS, "%s Cannot open the status file %s, errno=%d.\n", id, file_path.c_str(), errno);
        return;
    }
    struct stat st;
    if (files().lstat(file_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner) {
        dprintfx(D_ALWAYS, "%s The status file %s is not a plain file of uid %d; not used.\n", id,
                 file_path.c_str(), (int)owner);
        // Setting `fd` back to -1 makes later calls treat the step as having no file and keeps the
        // destructor from closing the descriptor twice.
        files().close(fd);
        fd = -1;
        return;
    }
    // A recovering starter appends after the last good record, so what it
    // saves is read back even when its predecessor died in a write.
    std::string data;
    off_t good_end = 0;
    readWhole(fd, data);
    if (parse(data, good_end, [](uint32_t, const char*, uint32_t) {}) == STATUS_FILE_DAMAGED)
        files().ftruncate(fd, good_end);
    // With three int records and the last one cut at byte 42, `end` becomes 32, the start of the
    // torn record.
    end = good_end;
}

// `value` must point to an int, a string or an _adapter_window, as `kind` demands; nothing here
// can check that.
int StatusFile::save(status_data kind, const void* value) {
    if (fd < 0) {
        // The missing file is logged once per object, though each save still fails.
        if (!failure_logged)
            dprintfx(D_ALWAYS, "%s The step has no status file; its records are not kept.\n", step.c_str());
        failure_logged = true;
        return STATUS_FILE_ERROR;
    }
    std::string body;
    if (isIntKind(kind)) {
        putWord(body, (uint32_t) * (const int*)value);
    } else if (isStringKind(kind)) {
        const string& text = *(const string*)value;
        body.assign(text.c_str(), (size_t)text.length());
    } else if (kind == WINDOW) {
        const _adapter_window& w = *(const _adapter_window*)value;
        putWord(body, (uint32_t)w.wid);
        putWord(body, (uint32_t)w.lid);
    } else {
        return STATUS_FILE_ERROR;
    }
    // The record is put together in memory so that it goes out in a single write, and the checksum
    // is taken over all that precedes it.
    std::string record;
    putWord(record, (uint32_t)kind);
    putWord(record, (uint32_t)body.size());
    record += body;
    putWord(record, (uint32_t)crc32_z(0, (const Bytef*)record.data(), record.size()));

    // A failed or short write leaves `end` where it was: the next save
    // writes over the torn bytes.
    ssize_t n = files().pwrite(fd, record.data(), record.size(), end);
    if (n != (ssize_t)record.size()) {
        // A short write does not set errno, so EIO is logged in its place.
        dprintfx(D_ALWAYS, "%s Cannot write record %d to the status file %s, errno=%d.\n", step.c_str(), (int)kind,
                 file_path.c_str(), n < 0 ? errno : EIO);
        return STATUS_FILE_ERROR;
    }
    if (isDurableKind(kind) && files().fdatasync(fd) != 0) {
        dprintfx(D_ALWAYS, "%s Cannot sync the status file %s, errno=%d.\n", step.c_str(), file_path.c_str(), errno);
        // `end` has not moved yet, so the next save overwrites this record, although until then a
        // restore can still read it.
        return STATUS_FILE_ERROR;
    }
    end += (off_t)record.size();
    return STATUS_FILE_OK;
}

// `value` must point to an int, to a string for RSET_LIST and SCHEDD_HOST, or to a SimpleVector
// for ENV, PROLOG_ENV and WINDOW.
int StatusFile::restore(status_data kind, void* value) {
    if (fd < 0) return STATUS_FILE_EOF;
    std::string data;
    if (!readWhole(fd, data)) return STATUS_FILE_DAMAGED;
    if (data.empty()) return STATUS_FILE_EOF;
    // Reached only when the file has bytes, so an empty file leaves `value` as it was, while a
    // file without this kind gives 0 or an empty string. Lists are not cleared; entries are added
    // to what they hold.
    if (isIntKind(kind)) *(int*)value = 0;
    else if (kind == RSET_LIST || kind == SCHEDD_HOST) *(string*)value = "";
    off_t good_end = 0;
    // Records are visited in file order, so for a single value the last one wins, while list kinds
    // collect each entry in the order saved.
    int rc = parse(data, good_end, [&](uint32_t k, const char* bytes, uint32_t length) {
        if (k != (uint32_t)kind) return;
        if (isIntKind(kind) && length == 4) {
            *(int*)value = (int)getWord(bytes);
        } else if (kind == RSET_LIST || kind == SCHEDD_HOST) {
            *(string*)value = string(bytes, (int)length);
        } else if (kind == ENV || kind == PROLOG_ENV) {
            SimpleVector<string>& list = *(SimpleVector<string>*)value;
            list[list.size()] = string(bytes, (int)length);
        } else if (kind == WINDOW && length == 8) {
            SimpleVector<_adapter_window>& list = *(SimpleVector<_adapter_window>*)value;
            _adapter_window w = {(int)getWord(bytes), (int)getWord(bytes + 4)};
            list[list.size()] = w;
        }
    });
    if (rc == STATUS_FILE_OK && good_end == 0) return STATUS_FILE_EOF;
    // On STATUS_FILE_DAMAGED, `value` still holds what the good records before the damage gave.
    return rc;
}

// The object is unusable afterwards: with `fd` at -1, save answers an error and restore end of
// file.
int StatusFile::remove() {
    if (fd < 0) return STATUS_FILE_ERROR;
    files().close(fd);
    fd = -1;
    return files().unlink(file_path.c_str()) == 0 ? STATUS_FILE_OK : STATUS_FILE_ERROR;
}
