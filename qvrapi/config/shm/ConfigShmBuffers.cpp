// Stanza buffers of the configuration segment and of the raw copy.
#include "config/ConfigShmBuffers.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "config/ConfigStringContainer.h"
#include "config/QvStanza.h"
#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "sdo/Element.h"
#include "util/Dprintf.h"
#include "util/QvError.h"
#include "util/TextFunctions.h"

namespace {

const DebugFlags D_CONFIG = (DebugFlags)0x80000;

// Which stanzas a buffer holds after its first entry.
enum Walk {
    TREE_BUT_DEFAULT,  // name order, "default" left out (it led)
    TREE_ALL,          // name order, no name skipped
    FILE_ORDER,        // the order the files give them
};

// Describes one buffer of the segment. STANZA_KIND_COUNT in extra means that no second kind
// travels along, and a null first_line means that nothing is logged before the entries. rest_line
// is logged for the main kind only.
struct BufferSpec {
    int type;
    StanzaKind kind;
    StanzaKind extra;    // a kind that travels with it (machines, regions)
    bool default_first;  // the "default" stanza leads
    Walk walk;
    const char* class_name;
    const char* first_line;
    const char* rest_line;
};

// The machine groups' tree holds their default like any other group, so
// it comes twice: first as the default, then in its place by name. A
// reader keeps the later of two entries of one name, and both are alike.
// Multiclusters keep the order of the files, the order their vector would
// be built in.
const BufferSpec specs[QV_SHM_BUFFER_COUNT] = {
    {2, StanzaClass, STANZA_KIND_COUNT, true, TREE_BUT_DEFAULT, "QvClass", "Write default qv_class stanza.\n",
     "Write remaining qv_class stanzas.\n"},
    {9, StanzaUser, STANZA_KIND_COUNT, true, TREE_BUT_DEFAULT, "QvUser", "Write default user stanza.\n",
     "Write remaining user stanzas.\n"},
    {5, StanzaGroup, STANZA_KIND_COUNT, true, TREE_BUT_DEFAULT, "QvGroup", "Write default group stanza.\n",
     "Write remaining group stanzas.\n"},
    {117, StanzaMultiCluster, STANZA_KIND_COUNT, false, FILE_ORDER, "QvMCluster", nullptr,
     "Write mcluster stanzas.\n"},
    {176, StanzaMachineGroup, StanzaMachine, true, TREE_ALL, "QvMachineGroup",
     "Write default machine group stanza.\n", "Write remaining machine group stanzas.\n"},
    {3, StanzaCluster, StanzaRegion, true, TREE_BUT_DEFAULT, "QvCluster", "\nWrite default cluster stanza.\n",
     "Write remaining cluster stanzas.\n"},
};

// Writes the name and then the object, the pair that readStanzaBuffer() expects. Both are released
// before their result is tested, so a throw leaves neither held. The error is thrown as a pointer
// and has to be caught as one.
void writeEntry(QvStream& stream, const BufferSpec& spec, const Stanza& stanza) {
    Element* key = Element::allocate_string(stanza.name);
    int ok = stream.route(key);
    key->deallocate();
    if (!ok)
        throw new QvError("%s: Error routing %s key, %s, into buffer.\n", dprintf_command(), spec.class_name,
                          stanza.name.c_str());
    QvStanza* object = stanzaObject(stanza);
    object->get_ref(nullptr);
    Element* element = object;
    ok = stream.route(element);
    object->rel_ref(nullptr);
    if (!ok)
        throw new QvError("%s: Error routing %s object, %s, into buffer.\n", dprintf_command(),
                          spec.class_name, stanza.name.c_str());
}

// The first entry when there is one, then the stanzas of `kind` as `walk` says.
void writeKind(QvStream& stream, const BufferSpec& spec, const StanzaTree& tree, StanzaKind kind,
               bool default_first, Walk walk) {
    // A kind without a default stanza just starts with its first named entry.
    if (default_first && tree.defaultStanza(kind)) writeEntry(stream, spec, *tree.defaultStanza(kind));
    if (kind == spec.kind) dprintfx(D_CONFIG, "%s", spec.rest_line);
    std::vector<string> names = walk == FILE_ORDER ? tree.names(kind) : tree.treeOrder(kind);
    for (const string& name : names) {
        if (walk == TREE_BUT_DEFAULT && name == QV_DEFAULT_STANZA) continue;
        writeEntry(stream, spec, *tree.find(kind, name.c_str()));
    }
}

// A decode stream over a copy of `bytes` (the stream frees what it reads).
struct DecodeBuffer {
    datum data;
    QvStream* stream;
    DecodeBuffer(const char* bytes, int size, int code) {
        data.dsize = size;
        // Asks for at least one byte, since malloc(0) may return null; an empty input then still
        // gets a real pointer.
        data.dptr = static_cast<char*>(malloc(size > 0 ? size : 1));
        if (size > 0) memcpy(data.dptr, bytes, size);
        stream = new QvStream(&data, XDR_DECODE);
        // The builders derive their route word from code in the same way, so a buffer should be
        // read with the code it was written with.
        stream->routeFlag(shmRouteWord(code));
    }
    ~DecodeBuffer() {
        delete stream;
        free(data.dptr);
    }
};

}  // namespace

// Gives -1 for an index outside the table, where buildStanzaBuffer() does no such check.
int shmBufferType(int index) { return index >= 0 && index < QV_SHM_BUFFER_COUNT ? specs[index].type : -1; }

// Makes a new object on each call and takes no reference on it; writeEntry() takes one before
// routing the object and drops it afterwards.
QvStanza* stanzaObject(const Stanza& stanza) {
    QvStanza* object = QvConfig::make_stanza(QvStanza::typeOfKind(stanza.kind));
    object->setName(stanza.name.c_str());
    object->initialize(stanza);
    return object;
}

// The index must be within the table. The bytes go into a separate datum, and out is replaced only
// on success, so a throw leaves the old buffer in place. out.dptr is freed here and must therefore
// be null or come from malloc.
int buildStanzaBuffer(const Configuration& config, int index, int code, datum& out) {
    const BufferSpec& spec = specs[index];
    datum fresh;
    {
        // The block ends the stream's life before its bytes are handed to out.
        QvStream stream(&fresh, XDR_ENCODE);
        stream.routeFlag(shmRouteWord(code));
        const StanzaTree& tree = config.stanzas();
        if (spec.first_line) dprintfx(D_CONFIG, "%s", spec.first_line);
        writeKind(stream, spec, tree, spec.kind, spec.default_first, spec.walk);
        // The second kind follows in the same buffer with no mark between. The machine group
        // buffer holds the groups, then the default machine, then the other machines by name.
        if (spec.extra != STANZA_KIND_COUNT) writeKind(stream, spec, tree, spec.extra, true, TREE_BUT_DEFAULT);
        // The integer -1 ends the buffer. Entries begin with a string, so the reader can tell the
        // two apart by the tag.
        Element* end = Element::allocate_int(-1);
        int ok = stream.route(end);
        end->deallocate();
        if (!ok || stream.close() != 1) {
            free(fresh.dptr);
            throw new QvError("%s: Error routing %s end element into buffer.\n", dprintf_command(),
                              spec.class_name);
        }
    }
    free(out.dptr);
    out = fresh;
    return 0;
}

// Returns 1 on success and 0 on failure, unlike buildStanzaBuffer(), which returns 0 on success
// and throws on failure. On 0 the old contents of out stay.
int buildContainerBuffer(ConfigStringContainer& container, int code, datum& out) {
    datum fresh;
    QvStream* stream = new QvStream(&fresh, XDR_ENCODE);
    stream->routeFlag(shmRouteWord(code));
    Element* element = &container;
    int ok = stream->route(element) && stream->close() == 1;
    delete stream;
    if (!ok) {
        free(fresh.dptr);
        return 0;
    }
    free(out.dptr);
    out = fresh;
    return 1;
}

// Returns 1 only when the end mark is reached. Entries ahead of a fault have already gone to the
// callback, so a caller that wants all or nothing must collect them first. fault may be null;
// otherwise it names the stanza being read when reading failed, and is blank when the failure lay
// between entries.
int readStanzaBuffer(const char* bytes, int size, int code,
                     const std::function<void(const string& name, QvStanza& stanza)>& entry,
                     StanzaBufferFault* fault) {
    StanzaBufferFault local;
    StanzaBufferFault& where = fault ? *fault : local;
    where = StanzaBufferFault();
    DecodeBuffer buffer(bytes, size, code);
    QvStream& stream = *buffer.stream;
    for (;;) {
        // The tags are read here, not by the factory, so each object is
        // made as the stanza class of its type.
        int tag = 0;
        if (!stream.route(tag)) return 0;
        if (tag != QV_StringType) {
            int end = 0;
            // Any integer other than -1, or any other tag, makes the buffer unreadable.
            return tag == QV_IntegerType && stream.route(end) && end == -1 ? 1 : 0;
        }
        string name;
        if (!stream.route(name)) return 0;
        where.at_stanza = true;
        where.name = name;
        if (!stream.route(tag)) return 0;
        // Tested before make_stanza(), so a damaged tag never reaches it.
        if (QvConfig::stanzaKindOfType(tag) < 0) return 0;
        QvStanza* stanza = QvConfig::make_stanza((QV_Type)tag);
        stanza->get_ref(nullptr);
        int ok = stanza->route_value(stream);
        // The stanza is released right after the callback, so a callback that wants to keep it
        // must take its own reference. It is not called for a stanza that was read only in part.
        if (ok) entry(name, *stanza);
        stanza->rel_ref(nullptr);
        if (!ok) return 0;
        where = StanzaBufferFault();
    }
}

int readContainerBuffer(const char* bytes, int size, int code, ConfigStringContainer& into) {
    ConfigStringContainer::install();
    DecodeBuffer buffer(bytes, size, code);
    Element* target = &into;
    return Element::route_decode(*buffer.stream, target) ? 1 : 0;
}

// Supplies two temporary containers for callers that need only the buffers; the other overload
// leaves the two groups of globals with the caller.
int rawConfigBuffers(const Configuration& config, SimpleVector<datum>& buffers) {
    ConfigStringContainer::install();
    // Released however the building ends.
    struct Held {
        ConfigStringContainer* container = new ConfigStringContainer();
        Held() { container->get_ref(__PRETTY_FUNCTION__); }
        ~Held() { container->rel_ref(__PRETTY_FUNCTION__); }
    } expandable, plain;
    return rawConfigBuffers(config, buffers, *expandable.container, *plain.container);
}

// The six stanza buffers of the table come first, then the non-expandable globals in slot 6 and
// the expandable ones in slot 7. An error is thrown, and the slots built before it then already
// hold new data.
int rawConfigBuffers(const Configuration& config, SimpleVector<datum>& buffers, ConfigStringContainer& expandable,
                     ConfigStringContainer& nonExpandable) {
    const int code = RawCfgCmd;
    // Grows the list when needed but does not shrink it. Slots that are already filled are freed
    // as their new contents arrive.
    if (buffers.size() < QV_RAW_BUFFER_COUNT) buffers.resize(QV_RAW_BUFFER_COUNT);
    for (int i = 0; i < QV_SHM_BUFFER_COUNT; i++) buildStanzaBuffer(config, i, code, buffers[i]);
    // The containers may come from an earlier call, whose statements would otherwise be written
    // again.
    expandable.clearAll();
    nonExpandable.clearAll();
    for (const auto& entry : config.globals()) {
        // A global that refers to another, such as DIR = $(HOME)/x, keeps its unexpanded text; one
        // without a reference is stored by its value.
        if (entry.second.raw.find("$(") >= 0)
            expandable.addStatement(entry.first, entry.second.raw);
        else
            nonExpandable.addStatement(entry.first, entry.second.value);
    }
    dprintfx(D_CONFIG, "Write globalNonExpandableConfigStrings.\n");
    if (!buildContainerBuffer(nonExpandable, code, buffers[6]))
        throw new QvError("%1$s: Error routing globalNonExpandableConfigStrings into buffer.\n", dprintf_command());
    dprintfx(D_CONFIG, "Write globalExpandableConfigStrings.\n");
    if (!buildContainerBuffer(expandable, code, buffers[7]))
        throw new QvError("%1$s: Error routing globalExpandableConfigStrings into buffer.\n", dprintf_command());
    return 0;
}
