// A small named record for the list and set tests: a name (its key) and a
// value, both codings, and counts of live objects so leaks show. The fake
// registry holds items by name with one reference each.
#ifndef QV_CTXLIST_TEST_ITEM_H
#define QV_CTXLIST_TEST_ITEM_H

#include <atomic>
#include <map>
#include <string>

#include "fwork/QvStream.h"
#include "sdo/Context.h"
#include "sdo/ContextFactory.h"
#include "util/String.h"

// Codes a name and an integer in two ways and keeps a process-wide table of such items. The
// standard form works by field id: encode lists the ids, fetch turns a field into an element and
// do_insert stores one back. The fast form routes the bare fields in a fixed order. The registry
// functions share one map, whose references last until clear.
const int TEST_ITEM_TYPE = 1001;
const int TEST_ITEM_NAME = 9901;
const int TEST_ITEM_VALUE = 9902;

class TestItem : public Context {
public:
    static std::atomic<int> live;
    std::string name;
    int value = 0;
    bool routed = true;

    TestItem() { live++; }
    TestItem(const std::string& n, int v) : name(n), value(v) { live++; }
    ~TestItem() override { live--; }

    int sub_type() const override { return TEST_ITEM_TYPE; }
    Element* key() override { return Element::allocate_string(name.c_str()); }
    // A null key matches nothing; the test comes first, so the key is not dereferenced.
    int matches(Element* key) override {
        string text;
        return key != nullptr && name == key->to_string(text).c_str();
    }
    int enableRoute() override { return routed ? 1 : 0; }

    int encode(QvStream& stream) override {
        return route_variable(stream, (QV_Specification)TEST_ITEM_NAME) &&
               route_variable(stream, (QV_Specification)TEST_ITEM_VALUE);
    }
    Element* fetch(QV_Specification id) override {
        if (id == TEST_ITEM_NAME) return Element::allocate_string(name.c_str());
        if (id == TEST_ITEM_VALUE) return Element::allocate_int(value);
        return nullptr;
    }
    // An unknown id changes nothing and still returns 1. The element must not be null when the id
    // is known.
    int do_insert(QV_Specification id, Element* e) override {
        string text;
        if (id == TEST_ITEM_NAME) name = e->to_string(text).c_str();
        if (id == TEST_ITEM_VALUE) e->to_int(value);
        return 1;
    }
    // The name goes through a local string, and is stored only once both fields have routed, so a
    // failure leaves the old name.
    int routeFastPath(QvStream& stream) override {
        string n(name.c_str());
        if (!stream.route(n) || !stream.route(value)) return 0;
        name = n.c_str();
        return 1;
    }

    static Context* make() { return new TestItem(); }
    static void install() { ContextFactory::add_context_allocator(TEST_ITEM_TYPE, &TestItem::make); }
};

// The process's items by name, each held with one reference.
struct FakeRegistry {
    static std::map<std::string, TestItem*>& items() {
        static std::map<std::string, TestItem*> m;
        return m;
    }
    static TestItem* add(const std::string& name, int value) {
        TestItem* item = new TestItem(name, value);
        item->get_ref("registry");
        // The map keeps its own copy of the name: an item renamed later by decoding stays filed
        // under the old one.
        items()[name] = item;
        return item;
    }
    static void clear() {
        for (auto& entry : items()) entry.second->rel_ref("registry");
        items().clear();
    }
    // A hit carries an extra reference that the caller must release; a miss returns null and takes
    // none.
    static TestItem* locate(Element& key) {
        string text;
        auto it = items().find(key.to_string(text).c_str());
        if (it == items().end()) return nullptr;
        it->second->get_ref("locate");
        return it->second;
    }
    // The new item has value 0 and is not entered in the map, so locate won't find it.
    static TestItem* allocate(Element& key) {
        string text;
        return new TestItem(key.to_string(text).c_str(), 0);
    }
    static const bool looksUp = true;
    static const bool createsByKey = true;
};

#endif
