// The framework's chained hash table: a bucket vector sized from a fixed
// table of primes, growth by load factor, nodes that keep their key's full
// hash so growth never hashes a key again. The table owns its buckets and
// nodes and the keys and values in them; a pointer value's object is never
// deleted. It has no lock: its owner guards it.
#ifndef QV_UTIL_HASHTABLE_H
#define QV_UTIL_HASHTABLE_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <list>
#include <utility>
#include <vector>

#include "util/String.h"

namespace hashtable_detail {

// The bucket counts a table may have.
inline constexpr size_t primes[] = {
    17ul,        47ul,        113ul,        383ul,        743ul,        1583ul,      3191ul,
    6113ul,      12281ul,     24499ul,      49019ul,      98507ul,      190063ul,    394981ul,
    787333ul,    1574393ul,   3148697ul,    6291431ul,    12382907ul,   26165849ul,  50131667ul,
    101131577ul, 203007929ul, 406572913ul,  811482053ul,  1624299623ul, 3246913403ul,
};
inline constexpr size_t prime_count = sizeof(primes) / sizeof(primes[0]);

// The first prime of the table not below `n`; the largest when `n` is above
// them all.
inline size_t prime_not_below(size_t n) {
    const size_t* p = std::lower_bound(primes, primes + prime_count, n);
    return p == primes + prime_count ? primes[prime_count - 1] : *p;
}

}  // namespace hashtable_detail

template <class K>
struct hashfunction;

// h = h * 5 + byte over the text's bytes taken as unsigned, wrapping in 64
// bits; the empty text hashes to 0.
template <>
struct hashfunction<string> {
    size_t operator()(const string& key) const {
        unsigned long long h = 0;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(key.c_str());
        for (int i = 0; i < key.length(); i++) h = h * 5 + p[i];
        return static_cast<size_t>(h);
    }
};

// An int key is its own hash.
template <>
struct hashfunction<int> {
    size_t operator()(int key) const { return static_cast<size_t>(key); }
};

template <class K>
struct keyNameEquals;

// Machine and cluster names: equal when Machine::nameCompare gives 0.
template <>
struct keyNameEquals<string> {
    bool operator()(const string& a, const string& b) const;
};

// What insert does with a key that is present. Names are unique in the sets
// that key by them: the insertion is refused. An int key is an index whose
// entry an insertion replaces.
template <class K>
struct HashtableInsertRule {
    static const bool replaces = false;
};
template <>
struct HashtableInsertRule<int> {
    static const bool replaces = true;
};

template <class K, class V>
struct HashNode {
    HashNode(const K& key, const V& value, size_t hash) : _key(key), _value(value), _hash(hash) {}
    K _key;
    V _value;
    size_t _hash;  // the full hash of _key
};

// A bucket is made on first use; one that becomes empty stays.
template <class K, class V>
class HashBucket : public std::list<HashNode<K, V>*> {};

template <class K, class V, class H = hashfunction<K>, class E = std::equal_to<K>>
class Hashtable {
public:
    typedef HashNode<K, V> Node;
    typedef HashBucket<K, V> Bucket;

    // Walks the nodes bucket by bucket, each from head to tail. Valid until
    // the table grows or the node it is on is erased.
    class iterator {
    public:
        iterator() : _b(), _p(0), _h(0) {}
        Node& operator*() const { return **_b; }
        Node* operator->() const { return *_b; }
        iterator& operator++() {
            ++_b;
            settle();
            return *this;
        }
        bool operator==(const iterator& o) const { return _h == o._h && _p == o._p && _b == o._b; }
        bool operator!=(const iterator& o) const { return !(*this == o); }

    private:
        friend class Hashtable;
        iterator(typename Bucket::iterator b, size_t p, const Hashtable* h) : _b(b), _p(p), _h(h) {}
        // Moves on from the end of a bucket to the next node, or to end().
        void settle() {
            const std::vector<Bucket*>& buckets = _h->_buckets;
            while (_b == buckets[_p]->end() && _p + 1 < buckets.size()) {
                do {
                    ++_p;
                } while (_p + 1 < buckets.size() && buckets[_p] == 0);
                _b = buckets[_p]->begin();
            }
        }

        typename Bucket::iterator _b;  // position in bucket _p
        size_t _p;                     // bucket index
        const Hashtable* _h;
    };

    // 47 buckets: the first prime of the table above 18. Only the last
    // bucket is made; it is `_end`.
    Hashtable()
        : _buckets(hashtable_detail::prime_not_below(19), nullptr),
          _count(0),
          _load_factor(0.75f),
          _max_count(maxFor(_buckets.size())),
          _end(0) {
        _end = _buckets.back() = new Bucket;
    }
    virtual ~Hashtable() {
        clear();
        for (Bucket* b : _buckets) delete b;
    }
    Hashtable(const Hashtable&) = delete;
    Hashtable& operator=(const Hashtable&) = delete;

    size_t hash(const K& key) const { return _hash_function(key); }
    static size_t bucket_num(size_t hash, size_t n) { return hash % n; }

    // The node of an equal key, searched from the head of its bucket; end()
    // when there is none. Makes no bucket.
    iterator find(const K& key) {
        size_t p = bucket_num(hash(key), _buckets.size());
        Bucket* b = _buckets[p];
        if (!b) return end();
        for (typename Bucket::iterator i = b->begin(); i != b->end(); ++i)
            if (_equals((*i)->_key, key)) return iterator(i, p, this);
        return end();
    }

    // Grows first when the node count would reach the growth point, then
    // adds a node at the tail of the key's bucket. A key that is present
    // (HashtableInsertRule): refused, 0 returned and nothing changed; or its
    // value replaced and 1 returned. 1 when a node was added.
    int insert(const K& key, const V& value) {
        if (_count + 1 >= _max_count) grow();
        size_t h = hash(key);
        size_t p = bucket_num(h, _buckets.size());
        Bucket*& b = _buckets[p];
        if (!b) b = new Bucket;
        for (Node* n : *b) {
            if (!_equals(n->_key, key)) continue;
            if (!HashtableInsertRule<K>::replaces) return 0;
            n->_value = value;
            return 1;
        }
        b->push_back(new Node(key, value, h));
        _count++;
        return 1;
    }

    // Destroys the node of the key, with its key and value. 1 when there was
    // one, else 0. The bucket count never shrinks.
    int erase(const K& key) {
        Bucket* b = _buckets[bucket_num(hash(key), _buckets.size())];
        if (!b) return 0;
        for (typename Bucket::iterator i = b->begin(); i != b->end(); ++i) {
            if (!_equals((*i)->_key, key)) continue;
            delete *i;
            b->erase(i);
            _count--;
            return 1;
        }
        return 0;
    }

    // Destroys every node; the buckets and the bucket count stay.
    void clear() {
        for (Bucket* b : _buckets) {
            if (!b) continue;
            for (Node* n : *b) delete n;
            b->clear();
        }
        _count = 0;
    }

    iterator begin() {
        size_t p = 0;
        while (p + 1 < _buckets.size() && _buckets[p] == 0) p++;
        iterator i(_buckets[p]->begin(), p, this);
        i.settle();
        return i;
    }
    iterator end() { return iterator(_end->end(), _buckets.size() - 1, this); }

    size_t size() const { return _count; }
    size_t bucket_count() const { return _buckets.size(); }
    size_t max_count() const { return _max_count; }
    float load_factor() const { return _load_factor; }
    // Bucket `p`, null when it was never made.
    const Bucket* bucket(size_t p) const { return p < _buckets.size() ? _buckets[p] : 0; }

private:
    // The node count at which the table grows: the bucket count times the
    // load factor in single precision, truncated.
    size_t maxFor(size_t buckets) const {
        return static_cast<size_t>(static_cast<float>(buckets) * _load_factor);
    }

    // To the next prime of the table. Nodes move, in bucket order and each
    // bucket from head to tail, to the tail of the bucket of their stored
    // hash. At the largest prime there is no next one and nothing changes.
    void grow() {
        size_t n = hashtable_detail::prime_not_below(_buckets.size() + 1);
        if (n <= _buckets.size()) return;
        std::vector<Bucket*> fresh(n, nullptr);
        for (Bucket* b : _buckets) {
            if (!b) continue;
            while (!b->empty()) {
                Bucket*& to = fresh[bucket_num(b->front()->_hash, n)];
                if (!to) to = new Bucket;
                to->splice(to->end(), *b, b->begin());
            }
            delete b;
        }
        _buckets.swap(fresh);
        _max_count = maxFor(n);
        if (!_buckets.back()) _buckets.back() = new Bucket;
        _end = _buckets.back();
    }

    std::vector<Bucket*> _buckets;  // null: a bucket not made yet
    size_t _count;
    float _load_factor;
    size_t _max_count;
    H _hash_function;
    E _equals;
    Bucket* _end;  // the last bucket, which always exists
};

#endif
