/*
 * Turns library-coded objects into plain 32-bit words and back, so that tests can build, compare
 * and search bodies without record framing. objectWords() encodes into memory and strips the
 * fragment marks; readWords() puts one mark in front of the words and decodes them. The remaining
 * functions build on that word form: they code an event, append words to a body, or look for a
 * string or a file's pieces among them.
 */
#include "ObjectWords.h"

#include <algorithm>
#include <cstdlib>

#include "fwork/AllCommands.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"
#include "fwork/TransactionHeader.h"
#include "job/RmEvent.h"

namespace qvharness {

std::vector<unsigned> objectWords(int version, int route_word, const std::function<bool(QvStream&)>& write) {
    datum data;
    bool ok;
    {
        QvStream stream(&data, XDR_ENCODE);
        stream.peerVersion(version);
        stream.routeFlag(route_word);
        // The stream must be closed before the buffer is parsed, and it is destroyed at the end of
        // this block, before the buffer is freed.
        ok = write(stream) && stream.close() == 1;
    }
    std::vector<unsigned> words;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(data.dptr);
    // Fragment by fragment: each opens with its mark.
    for (int at = 0; ok && at + 4 <= data.dsize;) {
        unsigned mark = (unsigned)bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
        // The top bit only flags the last fragment, so it is masked off: 0x80000008 gives length
        // 8, two words. A length that is no multiple of 4 or runs past the data fails the whole
        // result.
        int length = (int)(mark & 0x7fffffffu);
        at += 4;
        if (length % 4 != 0 || at + length > data.dsize) ok = false;
        for (int i = 0; ok && i < length; i += 4)
            words.push_back((unsigned)bytes[at + i] << 24 | bytes[at + i + 1] << 16 |
                            bytes[at + i + 2] << 8 | bytes[at + i + 3]);
        at += length;
    }
    free(data.dptr);
    if (!ok) words.clear();
    return words;
}

bool readWords(const std::vector<unsigned>& words, size_t from, int version,
               const std::function<bool(QvStream&)>& read) {
    // A `from` at or past the end leaves a record of no words, just the mark. With 5 words and
    // `from` 2, n is 3, the buffer takes 16 bytes and the mark is 0x8000000c.
    size_t n = from < words.size() ? words.size() - from : 0;
    datum data;
    data.dsize = (int)(4 + 4 * n);
    data.dptr = static_cast<char*>(malloc(data.dsize));
    unsigned char* bytes = reinterpret_cast<unsigned char*>(data.dptr);
    // One last fragment holding every word.
    unsigned mark = 0x80000000u | (unsigned)(4 * n);
    for (size_t i = 0; i <= n; i++) {
        unsigned w = i == 0 ? mark : words[from + i - 1];
        for (int j = 0; j < 4; j++) bytes[4 * i + j] = (unsigned char)(w >> (24 - 8 * j));
    }
    bool ok;
    {
        QvStream stream(&data, XDR_DECODE);
        stream.peerVersion(version);
        ok = read(stream);
    }
    free(data.dptr);
    return ok;
}

std::vector<unsigned> rmEventWords(RmEvent* event) {
    // This reference keeps the event alive through the coding; giving it back releases an event
    // that nobody else holds.
    event->get_ref("rmEventWords");
    std::vector<unsigned> words =
        objectWords(QV_PROTOCOL_VERSION, routeWord(QV_XactSchedd, QV_XactResd, RmApiEventCmd), [&](QvStream& s) {
            int type = event->sub_type();
            return s.route(type) && event->routeFastPath(s);
        });
    event->rel_ref("rmEventWords");
    return words;
}

Body& appendWords(Body& body, const std::vector<unsigned>& words) {
    for (unsigned w : words) body.u32(w);
    return body;
}

bool carriesText(const std::vector<unsigned>& words, const std::string& text) {
    std::vector<unsigned> wanted{(unsigned)text.size()};
    for (size_t i = 0; i < text.size(); i += 4) {
        unsigned word = 0;
        // Packs four bytes to a word, first byte highest, with zeros after the end: "abcde"
        // becomes 5, 0x61626364, 0x65000000.
        for (size_t j = 0; j < 4; j++) word = word << 8 | (i + j < text.size() ? (unsigned char)text[i + j] : 0);
        wanted.push_back(word);
    }
    return std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
}

bool netFileOf(const std::vector<unsigned>& words, size_t from, std::string& file) {
    // The shortest valid form is an empty file: two words of count and the ending 0.
    if (words.size() < from + 3) return false;
    unsigned long long count = (unsigned long long)words[from] << 32 | words[from + 1];
    size_t at = from + 2;
    file.clear();
    while (at < words.size() && words[at] != 0) {
        size_t n = words[at++];
        size_t padded = (n + 3) / 4;
        if (at + padded > words.size()) return false;
        // Byte i sits in word i / 4, highest byte first: for i = 5 that is the piece's second word
        // shifted right by 16.
        for (size_t i = 0; i < n; i++) file += (char)(words[at + i / 4] >> (8 * (3 - i % 4)) & 0xff);
        at += padded;
    }
    // The 0 that stopped the loop must be the last word, and the pieces must add up to the
    // announced count. On false, `file` may hold the pieces read so far.
    return at + 1 == words.size() && file.size() == count;
}

}  // namespace qvharness
