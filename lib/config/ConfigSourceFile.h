// A file the configuration was read from, as it was when it was read: its
// path and the identity and size of what was read, so that a later check can
// tell whether the configuration in force still matches its files.
#ifndef QV_CONFIG_CONFIG_SOURCE_FILE_H
#define QV_CONFIG_CONFIG_SOURCE_FILE_H

#include <sys/types.h>

#include <ctime>

#include "util/String.h"

struct ConfigSourceFile {
    string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {0, 0};

    // True when the file at `path` is still the one that was read: same
    // device, inode, size and modification time. False for a database or
    // a configuration host.
    bool unchanged() const;

    // The record of a configuration read from a database: the path is
    // "database:" and the data source, `size` the database's change stamp
    // and `modified` its change time (device and inode 0).
    static ConfigSourceFile database(const string& dataSource, long long stamp, long long changeTime);
    bool isDatabase() const;
    // The data source of a database record, empty for a file.
    string dataSource() const;

    // The record of the configuration host that served the configuration
    // and was marked for its deregistration (-s): the path is
    // "confighost:" and the host's name.
    static ConfigSourceFile configHost(const string& host);
    bool isConfigHost() const;
    // The host of such a record, empty for any other.
    string configHostName() const;

    // The database stamp of the configuration a configuration host served,
    // as that host's master answered ConfigStatsCmd at publish: the path is
    // "configstamp:" and the host's name, `size` the stamp and `modified`
    // the change time.
    static ConfigSourceFile configStamp(const string& host, long long stamp, long long changeTime);
    bool isConfigStamp() const;
    // The host of such a record, empty for any other.
    string configStampHost() const;

    // A path that `file` names: a relative one is taken from the folder of
    // `file`, so that an installation's files can move together.
    static string besideFile(const string& file, const string& path);

    enum { LARGEST_FILE = 16 * 1024 * 1024 };

    // Reads the whole text file at `path` into `text` and records it in
    // `source`. A missing or unreadable file, one that is not a regular file,
    // one larger than 16 MiB or one holding a NUL byte gives -1 with the
    // reason appended to `errors` as "<path>: <what>\n"; otherwise 0.
    static int read(const char* path, string& text, ConfigSourceFile& source, string& errors);
};

#endif
