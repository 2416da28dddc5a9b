// Objects of the object model as the words of a fake peer's body: what
// `write` codes with the library on a memory stream at a peer version and
// route word (the codings depend on both), record marks taken off. A
// stand-in until the harness codes its objects itself.
#ifndef QV_TESTS_HARNESS_OBJECT_WORDS_H
#define QV_TESTS_HARNESS_OBJECT_WORDS_H

#include <functional>
#include <string>
#include <vector>

#include "FakeRecord.h"

class QvStream;
class RmEvent;

namespace qvharness {

// The words written, or an empty vector when `write` failed.
std::vector<unsigned> objectWords(int version, int route_word, const std::function<bool(QvStream&)>& write);
// Decodes `words` from word `from` on with the library, as a reader of a
// peer at `version` would (a reply's objects, elements and events): true
// when `read` succeeded.
bool readWords(const std::vector<unsigned>& words, size_t from, int version,
               const std::function<bool(QvStream&)>& read);
// A job-queue daemon's event to the resource manager (203) as its body
// codes it: the event's type, then the event on its fast path. An event
// the caller holds no reference on is released.
std::vector<unsigned> rmEventWords(RmEvent* event);
// Appends `words` to `body` as they are.
Body& appendWords(Body& body, const std::vector<unsigned>& words);
// Whether `words` hold `text` as an XDR string (length, then the padded bytes).
bool carriesText(const std::vector<unsigned>& words, const std::string& text);
// The file a record carries from word `from` on, as NetFile sends it: the
// byte count (a hyper), pieces of a length and padded bytes, and the ending
// 0, which must end the record. False when the words are not that.
bool netFileOf(const std::vector<unsigned>& words, size_t from, std::string& file);

}  // namespace qvharness

#endif
