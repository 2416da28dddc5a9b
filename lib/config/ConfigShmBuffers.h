// The coding of the configuration's stanza buffers. A buffer is one memory
// record: entries of a string element (the stanza's name) and the stanza
// (a ConfigStringContainer of its settings: statements are the keywords
// with their expanded values, expressions the keywords whose written text
// differs, with that text), then the integer element -1. Machines travel
// with the machine groups (buffer 4), regions with the clusters (buffer 5);
// a stanza's kind is its TYPE statement, else its buffer's kind. Plain
// functions; the caller owns every datum and object they fill.
#ifndef QV_CONFIG_CONFIG_SHM_BUFFERS_H
#define QV_CONFIG_CONFIG_SHM_BUFFERS_H

#include <functional>
#include <map>

#include "config/Configuration.h"
#include "config/StanzaKind.h"
#include "fwork/NetStream.h"
#include "util/String.h"

class ConfigStringContainer;

enum { QV_SHM_BUFFER_COUNT = 6, QV_RAW_BUFFER_COUNT = 8 };

// The QV_Type under which buffer `index` (0 to 5) is stored: 2, 9, 5, 117,
// 176, 3.
int shmBufferType(int index);
// The kind a buffer's entries have when they name none.
StanzaKind shmBufferKind(int index);
// The route word of a build for transaction `code`.
inline int shmRouteWord(int code) { return (int)(0xDA000000u | ((unsigned)code & 0xFFFFFFu)); }

// The stanza as the buffers carry it; a new object, no reference taken.
ConfigStringContainer* stanzaContainer(const Stanza& stanza);

// Builds buffer `index` of `config` into `out` (replacing its bytes). 0,
// or a thrown QvError* with the kind's routing message.
int buildStanzaBuffer(const Configuration& config, int index, int code, datum& out);
// Writes one container as a buffer of its own (raw buffers 6 and 7), no
// end element. 1 on success.
int buildContainerBuffer(ConfigStringContainer& container, int code, datum& out);

// Reads a stanza buffer: `entry` gets each stanza's name and its settings
// (the container is the callee's only for the call). 1 when the buffer was
// read to its end element, 0 on a broken buffer.
int readStanzaBuffer(const char* bytes, int size, int code,
                     const std::function<void(const string& name, ConfigStringContainer& stanza)>& entry);
// Reads a container buffer into `into`. 1 on success.
int readContainerBuffer(const char* bytes, int size, int code, ConfigStringContainer& into);

#endif
