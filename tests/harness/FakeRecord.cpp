/*
 * Builds and reads transaction bodies. Body calls append items to a list, and nothing reaches a
 * stream until encode() routes them in the order they were added; objects are the exception, being
 * coded into words as soon as they are added. WordReader goes the other way, taking values off the
 * front of a word vector it only refers to, so that vector must outlive it.
 */
#include "FakeRecord.h"

#include <algorithm>

#include "ObjectWords.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "sdo/Context.h"
#include "sdo/Element.h"
#include "fwork/SessionToken.h"

namespace qvharness {

Body& Body::i32(int value) {
    items.push_back(Item{Item::INT, value, std::string(), {}});
    return *this;
}

Body& Body::u32(unsigned value) {
    items.push_back(Item{Item::UNSIGNED, (long long)value, std::string(), {}});
    return *this;
}

Body& Body::hyper(long long value) {
    items.push_back(Item{Item::HYPER, value, std::string(), {}});
    return *this;
}

Body& Body::str(const std::string& value) {
    items.push_back(Item{Item::STRING, 0, value, {}});
    return *this;
}

Body& Body::opaque(const std::vector<unsigned char>& value) {
    items.push_back(Item{Item::OPAQUE, 0, std::string(value.begin(), value.end()), {}});
    return *this;
}

// The element is coded here and the item keeps the resulting words, so later changes to the
// element do not reach the body.
Body& Body::object(Element& element, int version, int route_word) {
    Item item{Item::WORDS, 0, std::string(), {}};
    item.words = objectWords(version, route_word, [&](QvStream& stream) { return element.route(stream) != 0; });
    items.push_back(item);
    return *this;
}

Body& Body::compact(Context& object, int version) {
    Item item{Item::WORDS, 0, std::string(), {}};
    item.words = objectWords(version, 0, [&](QvStream& stream) { return object.routeFastPath(stream) != 0; });
    items.push_back(item);
    return *this;
}

Body& Body::netFile(const std::string& contents) {
    hyper((long long)contents.size());
    // Contents of 100000 bytes become pieces of 65536 and 34464; an empty file has no piece, just
    // the zero count and the closing 0.
    for (size_t at = 0; at < contents.size(); at += NetFile::PIECE_BYTES) {
        size_t n = std::min(contents.size() - at, (size_t)NetFile::PIECE_BYTES);
        opaque(std::vector<unsigned char>(contents.begin() + at, contents.begin() + at + n));
    }
    return i32(0);
}

bool Body::encode(QvStream& stream) const {
    stream.encode();
    for (const Item& item : items) {
        int ok = 0;
        switch (item.kind) {
        case Item::INT: {
            int v = (int)item.number;
            ok = stream.route(v);
            break;
        }
        case Item::UNSIGNED: {
            unsigned v = (unsigned)item.number;
            ok = stream.route(v);
            break;
        }
        case Item::HYPER: {
            long long v = item.number;
            ok = stream.route(v);
            break;
        }
        case Item::STRING: {
            // Built from a C string, so the text ends at its first zero byte; opaque() carries
            // such bytes.
            string v(item.bytes.c_str());
            ok = stream.route(v);
            break;
        }
        case Item::OPAQUE: {
            datum d;
            d.dptr = const_cast<char*>(item.bytes.data());
            d.dsize = (int)item.bytes.size();
            ok = stream.route(d);  // encoding only reads the bytes
            break;
        }
        case Item::WORDS: {
            ok = !item.words.empty();
            for (size_t i = 0; ok && i < item.words.size(); i++) {
                unsigned w = item.words[i];
                ok = stream.route(w);
            }
            break;
        }
        }
        // Items before the failing one are already on the stream, so after false the record is
        // partial.
        if (!ok) return false;
    }
    return true;
}

bool WordReader::i32(int& value) {
    unsigned v;
    if (!u32(v)) return false;
    value = (int)v;
    return true;
}

bool WordReader::u32(unsigned& value) {
    if (atEnd()) return false;
    value = words[next++];
    return true;
}

bool WordReader::hyper(long long& value) {
    // Both words must be there; with one left the call fails and the position stays where it was.
    if (next + 2 > words.size()) return false;
    unsigned long long high = words[next], low = words[next + 1];
    next += 2;
    value = (long long)(high << 32 | low);
    return true;
}

bool WordReader::str(std::string& value) {
    unsigned length;
    size_t at = next;
    if (!u32(length)) return false;
    // Strings are padded to whole words: "abcde" has length 5 and takes 2 words after the count.
    size_t count = (length + 3) / 4;
    if (count > words.size() - next) {
        // Steps back over the length word, so a failed read consumes nothing.
        next = at;
        return false;
    }
    value.clear();
    // The first character is in a word's top byte: character 0 is shifted down by 24, character 3
    // by 0, and character 4 starts the next word.
    for (unsigned i = 0; i < length; i++)
        value += (char)(words[next + i / 4] >> (24 - 8 * (i % 4)) & 0xFF);
    next += count;
    return true;
}

}  // namespace qvharness

namespace qvharness {

Header::Session Header::Session::fresh() {
    Session s;
    s.id = SessionToken::randomHex(SessionToken::ID_BYTES);
    s.key = SessionToken::randomBytes(SessionToken::KEY_BYTES);
    return s;
}

}  // namespace qvharness
