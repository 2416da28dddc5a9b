// The coding of the configuration's stanza buffers. A buffer is one memory
// record: entries of a string element (the stanza's name) and the stanza
// object (a QvStanza of the kind's class, its keyword values as one
// field), then the integer element -1. The kind's "default" stanza leads
// and the others follow in name order (multiclusters: file order); the
// machine groups' default comes again in its place, as no group name is
// skipped. Machines travel after the machine groups (buffer 4), regions
// after the clusters (buffer 5), each kind default first; each object's
// type tells its kind. Plain functions; the caller owns every datum and
// object they fill.
#ifndef QV_CONFIG_CONFIG_SHM_BUFFERS_H
#define QV_CONFIG_CONFIG_SHM_BUFFERS_H

#include <functional>
#include <map>

#include "config/Configuration.h"
#include "config/StanzaKind.h"
#include "fwork/NetStream.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class ConfigStringContainer;
class QvStanza;

enum { QV_SHM_BUFFER_COUNT = 6, QV_RAW_BUFFER_COUNT = 8 };

// The QV_Type under which buffer `index` (0 to 5) is stored: 2, 9, 5, 117,
// 176, 3.
int shmBufferType(int index);
// The route word of a build for transaction `code`.
inline int shmRouteWord(int code) { return (int)(0xDA000000u | ((unsigned)code & 0xFFFFFFu)); }

// The stanza as the buffers carry it: a new object of its kind's class,
// no reference taken.
QvStanza* stanzaObject(const Stanza& stanza);

// Builds buffer `index` of `config` into `out` (replacing its bytes). 0,
// or a thrown QvError* with the kind's routing message.
int buildStanzaBuffer(const Configuration& config, int index, int code, datum& out);
// Writes one container as a buffer of its own (raw buffers 6 and 7), no
// end element. 1 on success.
int buildContainerBuffer(ConfigStringContainer& container, int code, datum& out);

// The eight raw buffers of a configuration, as the configurator's -r and a
// master serving the configuration hand them over (route words of
// RawCfgCmd): the six stanza buffers, then the configuration file's
// keywords without "$(" (raw buffer 6, their values) and with it (7, as
// written), filled into the two containers first. `buffers` grows to eight
// entries; their old bytes are freed. 0, or a thrown QvError*.
int rawConfigBuffers(const Configuration& config, SimpleVector<datum>& buffers, ConfigStringContainer& expandable,
                     ConfigStringContainer& nonExpandable);
// The same with two containers of its own (a master serving the buffers).
int rawConfigBuffers(const Configuration& config, SimpleVector<datum>& buffers);

// Where a stanza buffer broke: at an entry's name, or at the stanza
// object after `name`.
struct StanzaBufferFault {
    bool at_stanza = false;
    string name;
};

// Reads a stanza buffer: `entry` gets each stanza's name and the object
// decoded (lent for the call). Objects are made by their type's class, so
// that machine stanzas are read as stanzas. 1 when the buffer was read to
// its end element, 0 on a broken buffer (where, in `fault` when given).
int readStanzaBuffer(const char* bytes, int size, int code,
                     const std::function<void(const string& name, QvStanza& stanza)>& entry,
                     StanzaBufferFault* fault = nullptr);
// Reads a container buffer into `into`. 1 on success.
int readContainerBuffer(const char* bytes, int size, int code, ConfigStringContainer& into);

#endif
