// The reader of the stores of the previous release: dbm files written
// through the gdbm compatibility library. Keys and values:
// docs/object-store.md, "Old-format stores".
#include "util/ObjectQueue.h"

#include "thread/BlockingScope.h"
#include "util/Dprintf.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#ifdef QV_HAVE_NDBM
extern "C" {
#include <ndbm.h>
}
#endif

#ifdef QV_HAVE_NDBM
namespace {

// Reads four bytes, lowest first, whatever the host's byte order: 05 00 00 00 gives 5. The cast to
// unsigned char keeps a byte above 0x7f from spreading its sign over the higher ones.
int32_t get32le(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; i--)
        v = (v << 8) | (unsigned char)p[i];
    return (int32_t)v;
}

// One old record, copied out of the library's memory, which later dbm calls may reuse and
// dbm_close gives up.
struct OldObject {
    int kind;
    int id;
    std::string payload;
};

} // namespace
#endif

int ObjectQueue::scan_old_spool(const char* oldBase, RecordFcn fn, void* arg)
{
    std::string base = directoryPath + "/" + (oldBase ? oldBase : "");
    std::string pag = base + ".pag";
    if (access(pag.c_str(), F_OK) != 0) {
        // The ".dir" file is the library's marker; the data lives in ".pag".
        return 0;
    }
#ifndef QV_HAVE_NDBM
    (void)fn;
    (void)arg;
    dprintfx(D_ALWAYS, "ObjectQueue: cannot read the old store %s: built without dbm support.\n", pag.c_str());
    return -1;
#else
    std::vector<OldObject> objects;
    bool unreadable = false;
    int64_t highest = 0;
    {
        BlockingScope blocked;   // file reads only; `fn` runs as the caller does
        // dbm_open takes a plain char pointer, so it gets a writable, terminated copy of the name.
        std::vector<char> name(base.begin(), base.end());
        name.push_back('\0');
        DBM* db = dbm_open(name.data(), O_RDONLY, 0);
        if (!db) {
            dprintfx(D_ALWAYS, "ObjectQueue: cannot open the old store %s: %s\n", pag.c_str(), strerror(errno));
            return -1;
        }
        for (datum key = dbm_firstkey(db); key.dptr; key = dbm_nextkey(db)) {
            datum value = dbm_fetch(db, key);
            if (!value.dptr) {
                unreadable = true;
                dprintfx(D_ALWAYS, "ObjectQueue: an old record of %s cannot be read.\n", pag.c_str());
                continue;
            }
            // An object's key is exactly eight bytes, the kind and then the id. A counter's key
            // cannot be mistaken for one, because its prefix alone has nine characters.
            if (key.dsize == 8) {
                OldObject o = {get32le(key.dptr), get32le(key.dptr + 4),
                               std::string(value.dptr, (size_t)value.dsize)};
                highest = std::max<int64_t>(highest, o.id);
                objects.push_back(o);
                continue;
            }
            std::string textKey(key.dptr, (size_t)key.dsize);
            std::string textValue(value.dptr, (size_t)value.dsize);
            char* endp = nullptr;
            // The counter record is text. It counts only when the whole value is a number, so "40"
            // raises `highest` to 40, while an empty value or "40x" makes the record unreadable.
            long number = strtol(textValue.c_str(), &endp, 10);
            if (textKey.compare(0, 9, "QvObject.") == 0 && textKey.size() > 5 &&
                textKey.compare(textKey.size() - 5, 5, ".next") == 0 && endp && *endp == '\0' &&
                !textValue.empty()) {
                highest = std::max<int64_t>(highest, number);
                continue;
            }
            // An unknown key does not end the reading: the remaining objects are still handed on,
            // and only the final answer turns negative.
            unreadable = true;
            dprintfx(D_ALWAYS, "ObjectQueue: an old record of %s has a key of %d bytes that is no object's.\n",
                     pag.c_str(), key.dsize);
        }
        dbm_close(db);
    }

    // Before any object is handed on: a migrated object stored in this store
    // must not meet its number again.
    if (highest > 0 && setNextID((int)std::min<int64_t>(highest, 0x7fffffff)) < 0)
        return -1;
    // The library returns keys in hash order, so sorting by id, then kind, gives callers a
    // repeatable ascending order.
    std::sort(objects.begin(), objects.end(), [](const OldObject& a, const OldObject& b) {
        return a.id != b.id ? a.id < b.id : a.kind < b.kind;
    });
    int count = 0;
    bool refused = false;
    for (const OldObject& o : objects) {
        // Without a callback the objects are merely counted. A refusal does not stop the loop, so
        // the later objects still get their turn.
        int rc = fn ? fn(o.kind, o.id, o.payload.data(), o.payload.size(), arg) : 0;
        if (rc < 0)
            refused = true;
        count++;
    }
    // A caller that sees -1 may already have received objects; it means that at least one record
    // was unreadable or refused, not that nothing was delivered.
    return unreadable || refused ? -1 : count;
#endif
}
