// ContextList<Object>: an ordered list of object-model objects that is itself
// a Context and travels on streams with its elements. The list holds one
// reference per element when _refcnt is set and, when it owns them, deletes
// the elements it created on letting them go. No lock of its own: the
// holder of the list guards it and its cursors.
#ifndef QV_UTIL_CONTEXT_LIST_H
#define QV_UTIL_CONTEXT_LIST_H

#include <cstdio>
#include <cstdlib>
#include <unordered_set>  // unordered_multiset

#include "fwork/QvStream.h"
#include "sdo/QvListContext.h"
#include "util/Dprintf.h"
#include "util/String.h"
#include "util/UiList.h"

// The registry a list looks decoded keys up in. The default has none; the
// machine and cluster instances supply one with the same members.
template <class Object>
struct ContextListNoRegistry {
    // The registered object for the key with one reference taken for the
    // caller, or null.
    static Object* locate(Element&) { return nullptr; }
    // A new object for the key (standard coding only), or null.
    static Object* allocate(Element&) { return nullptr; }
    // While this is false, findTarget gives up before it calls locate or allocate, so a plain list
    // matches decoded keys only against its own elements.
    static const bool looksUp = false;
    // Consulted only when looksUp is true, the list's locate setting is 0 and the standard coding
    // is being decoded; the fast path carries a type number and creates elements from that.
    static const bool createsByKey = false;
};

template <class Object, class Registry = ContextListNoRegistry<Object>>
class ContextList : public QvListContext {
public:
    typedef typename UiList<Object>::cursor_t cursor_t;

    ContextList() : owner(1), locate(1), _refcnt(true) {}
    // The elements go through letGo one by one. During this destructor actionOnDelete resolves to
    // the empty one of this class, so a derived class that needs its own hook to run must clear
    // the list in its own destructor.
    ~ContextList() override { clearList(); }

    int type() const override { return QV_ContextType; }
    int sub_type() const override { return QV_ContextListType; }

    // Affects elements appended from now on, which are marked as borrowed. Elements already held
    // keep no mark, so they are released while owner is 0 but deleted if a decoded or inserted
    // setting makes the list an owner again.
    void notOwner() { owner = 0; }
    void donotLocate() { locate = 0; }
    int isOwner() const { return owner; }
    int doLocate() const { return locate; }
    // Call it before the first element is appended: letGo and delete_elem look at the flag as it
    // is then, so references taken earlier would not be given back.
    void noReferences() { _refcnt = false; }

    int size() const { return list.size(); }
    void reset(cursor_t& cursor) { list.reset(cursor); }
    Object* next(cursor_t& cursor) { return list.next(cursor); }
    Object* first() {
        cursor_t c = nullptr;
        return list.next(c);
    }
    Object* last() { return list.last(); }

    virtual void actionOnInsert(Object*) {}
    virtual void actionOnDelete(Object*) {}

    void insert_last(Object* object, cursor_t& cursor) {
        // Ownership is decided at the moment of the append: with owner 0 the element is recorded
        // as borrowed, and a later change of owner does not alter that.
        append(object, cursor, !owner, __PRETTY_FUNCTION__);
    }

private:
    // A borrowed element (appended while the list does not own, or taken
    // from the registry) is never the list's to delete, even if a later
    // decoding makes it an owner.
    void append(Object* object, cursor_t& cursor, bool borrow, const char* label) {
        list.insert_last(object, cursor);
        if (object == nullptr) return;
        // Marked once per append, so an object listed twice has two marks and each removal uses up
        // one.
        if (borrow) borrowed.insert(object);
        actionOnInsert(object);
        if (_refcnt) object->get_ref(label);
    }

public:

    // Takes the element out without deleting it, even when the list owns it; only the list's
    // reference is given back. Null, with nothing changed, when the object is null or not in the
    // list.
    Object* delete_elem(Object* object, cursor_t& cursor) {
        if (object == nullptr || list.delete_elem(object, cursor) == nullptr) return nullptr;
        forget(object);
        actionOnDelete(object);
        if (_refcnt) object->rel_ref(__PRETTY_FUNCTION__);
        return object;
    }

    // Unlinks the first element and lets it go as clearList does.
    void delete_first() {
        Object* object = list.delete_first();
        if (object != nullptr) letGo(object, __PRETTY_FUNCTION__);
    }

    void clearList() override {
        for (;;) {
            if (list.size() == 0) return;
            Object* object = list.delete_first();
            if (object == nullptr) return;
            // The object is already unlinked here, so actionOnDelete sees a list that no longer
            // holds it.
            letGo(object, __PRETTY_FUNCTION__);
        }
    }

    // The elements move in their order without get_ref, rel_ref or the insert and delete actions:
    // the references the other list held now count as this list's. The owner, locate and _refcnt
    // settings stay with each list, so both need the same _refcnt for the counts to come out even.
    void transfer(ContextList& other) {
        while (list.size() > 0) list.delete_first();
        borrowed.clear();
        cursor_t c = nullptr;
        while (other.list.size() > 0) {
            Object* o = other.list.delete_first();
            list.insert_last(o, c);
        }
        // The borrowed marks must travel with the elements; without them an owning list would
        // later delete objects that it should only release.
        borrowed.swap(other.borrowed);
        other.list.reset(other.list.get_cur());
    }

    Element* fetch(QV_Specification id) override {
        switch (id) {
        case QV_VarContextListOwner:
            return Element::allocate_int(owner);
        case QV_VarContextListLocate:
            return Element::allocate_int(locate);
        default:
            dprintfx(D_ALWAYS | D_CATALOG, 33, 8, "%s: 2539-591 %s (%d) not recognized by fetch()\n",
                     dprintf_command(), specification_name(id), (int)id);
            return nullptr;
        }
    }
    Element* fetch(const char* name) override { return Context::fetch(name); }

    // Takes over `value` and deallocates it whether or not the id is known. A value that does not
    // convert to an int leaves the setting as it was.
    int insert(QV_Specification id, Element* value) override {
        int v = 0;
        switch (id) {
        case QV_VarContextListOwner:
            if (value != nullptr && value->to_int(v)) owner = v;
            break;
        case QV_VarContextListLocate:
            if (value != nullptr && value->to_int(v)) locate = v;
            break;
        case QV_VarContextListItems:
            // Elements never arrive as a single value: decode reads them straight from the stream.
            abort();
        default:
            fprintf(stderr, "%s(%d) not recognized by %s\n", specification_name(id), (int)id,
                    __PRETTY_FUNCTION__);
            fflush(stderr);
            dprintfx(D_ALWAYS | D_CATALOG, 33, 9, "%s: 2539-592 %s (%d) not recognized by insert()\n",
                     dprintf_command(), specification_name(id), (int)id);
            break;
        }
        if (value != nullptr) value->deallocate();
        return 1;
    }

    // Writes the settings, then the refresh mode, then the items id followed by key and element
    // pairs up to an end mark. The mode has to precede the items because decodeItems takes it from
    // the stream before it reads the first key.
    int encode(QvStream& stream) override {
        int version = stream.peerVersion();
        int ok = 1;
        // A peer at 99 does not get the locate setting, a peer at 100 does.
        if (version > 99) ok = routeSetting(stream, QV_VarContextListLocate, stream.routeListLocate());
        if (ok) ok = routeSetting(stream, QV_VarContextListOwner, stream.routeListOwner());
        if (ok) ok = routeIntEntry(stream, QV_VarContextListRefreshRoute, stream.refreshRoute());
        int items = QV_VarContextListItems;
        if (ok) ok = stream.route(items);
        cursor_t c = nullptr;
        for (Object* o = list.next(c); ok && o != nullptr; o = list.next(c)) {
            // Neither key nor element is written for it, so the receiver sees no gap.
            if (!o->enableRoute()) continue;
            ok = routeKey(stream, *o);
            if (!ok) break;
            o->contextReadLock(&stream);
            ok = o->route(stream);
            // Unlocked before `ok` is looked at, so a failed route does not leave the element
            // locked.
            o->contextUnLock(&stream);
        }
        if (ok) ok = routeEnd(stream);
        return ok;
    }

    int decode(QV_Specification id, QvStream& stream) override {
        switch (id) {
        case QV_VarContextListRefreshRoute:
            return decodeRefreshRoute(stream);
        case QV_VarContextListItems:
            return decodeItems(stream);
        default:
            return Context::decode(id, stream);
        }
    }

    // Compact form without setting ids: the fields are known by position alone, so decodeFastPath
    // must read them in exactly the order written here. Peers from 200 on get an end mark after
    // the elements, older ones a count before them.
    int encodeFastPath(QvStream& stream) override {
        if (stream.peerVersion() <= 199) return encodeFastPathToPreTavros(stream);
        int ok = writeSettings(stream, true);
        cursor_t c = nullptr;
        for (Object* o = list.next(c); o != nullptr; o = list.next(c)) {
            if (!o->enableRoute()) continue;
            if (!ok) return 0;
            ok = writeFastElement(stream, *o);
        }
        if (!ok) return 0;
        return routeEnd(stream);
    }

    virtual int encodeFastPathToPreTavros(QvStream& stream) {
        int ok = writeSettings(stream, stream.peerVersion() > 99);
        // The count goes out before the elements and must cover only those that are routed: of 5
        // elements with 2 disabled, 3 is written. The temporary list fixes that selection, takes
        // no references and is emptied again by unlinking.
        UiList<Object> routed;
        cursor_t c = nullptr, rc = nullptr;
        for (Object* o = list.next(c); o != nullptr; o = list.next(c))
            if (o->enableRoute()) routed.insert_last(o, rc);
        int count = routed.size();
        if (ok) ok = stream.route(count);
        rc = nullptr;
        for (Object* o = routed.next(rc); ok && o != nullptr; o = routed.next(rc))
            ok = writeFastElement(stream, *o);
        while (routed.size() > 0) routed.delete_first();
        return ok;
    }

    int decodeFastPath(QvStream& stream) override {
        int version = stream.peerVersion();
        bool pre200 = version < 200;
        // A sender at 99 or below leaves the locate field out; reading it
        // anyway would shift every later field.
        int ok = 1;
        if (version > 99) ok = stream.route(locate);
        // Read straight into the fields, so the list takes on the settings the sender wrote.
        if (ok) ok = stream.route(owner);
        if (!ok) {
            // The mode was not read, so the stream is put back to updating or appending.
            stream.refreshRoute(NetRecordStream::UPDATE_OR_APPEND);
            return 0;
        }
        int mode;
        if (!stream.route(mode)) {
            stream.refreshRoute(NetRecordStream::UPDATE_OR_APPEND);
            return 0;
        }
        applyRefreshRoute(stream, mode);
        int count = -1;
        if (pre200) {
            if (!stream.route(count)) return 0;
            if (count <= 0) return 1;
        }
        // For a sender from 200 on the count stays -1 and is not tested; the loop then ends at the
        // end mark or on an error.
        for (int i = 0; !pre200 || i < count; i++) {
            Element* key = nullptr;
            int got = readItemKey(stream, ENDOFCONTEXTLIST, key);
            // 0 is the end mark and gives success (1); a negative result is a failed read and
            // gives 0.
            if (got <= 0) return got == 0;
            int type;
            if (!stream.route(type)) {
                Element::discard(key);
                return 0;
            }
            Object* target = findTarget(*key, mode, false);
            bool fresh = false;
            if (target == nullptr) {
                // The type is the sub_type that writeFastElement put after the key. The object is
                // made even in UPDATE_ONLY mode, because its data has to be read off the stream
                // before the next key can be found.
                Context* made = Context::allocate_context(type);
                target = made != nullptr ? dynamic_cast<Object*>(made) : nullptr;
                if (target == nullptr) {
                    // `target` is null after a failed cast, so it is `made` that has to be
                    // discarded.
                    Element::discard(made);
                    Element::discard(key);
                    return 0;
                }
                fresh = true;
            }
            int read = target->routeFastPath(stream);
            if (fresh) {
                // Only an object created here still needs inserting; one from findTarget is
                // already in the list. A new object that was read badly, or that UPDATE_ONLY does
                // not admit, is discarded.
                if (read && mode != NetRecordStream::UPDATE_ONLY) {
                    cursor_t c = nullptr;
                    insert_last(target, c);
                } else {
                    Element::discard(target);
                }
            }
            Element::discard(key);
            if (!read) return 0;
        }
        return 1;
    }

private:
    // Not copyable: two lists holding the same elements would each let them go.
    ContextList(const ContextList&);
    ContextList& operator=(const ContextList&);

    // Drops one borrowed mark of the object (an object may be listed more
    // than once); true when it had one.
    bool forget(Object* object) {
        auto it = borrowed.find(object);
        if (it == borrowed.end()) return false;
        borrowed.erase(it);
        return true;
    }

    void letGo(Object* object, const char* label) {
        actionOnDelete(object);
        // The mark is dropped before owner is tested, so it goes away in a list that does not own
        // as well.
        bool mine = !forget(object);
        // Deletes only what the list owns and did not borrow; everything else just loses the
        // list's reference, if the list keeps references.
        if (owner && mine) {
            delete object;
        } else if (_refcnt) {
            object->rel_ref(label);
        }
    }


    // An override of 2 means the list's own value; any other value replaces it, reduced to 0 or 1.
    // With own 1, override 0 gives 0 and override 2 gives 1.
    static int overrideValue(int override_value, int own) {
        if (override_value == 2) return own;
        return override_value != 0 ? 1 : 0;
    }

    int routeSetting(QvStream& stream, QV_Specification id, int override_value) {
        if (override_value == 2) return route_variable(stream, id, __PRETTY_FUNCTION__);
        return routeIntEntry(stream, id, override_value != 0 ? 1 : 0);
    }

    static int routeEnd(QvStream& stream) { return routeEndText(stream, ENDOFCONTEXTLIST); }

    int writeSettings(QvStream& stream, bool withLocate) {
        int ok = 1;
        if (withLocate) {
            int l = overrideValue(stream.routeListLocate(), locate);
            ok = stream.route(l);
        }
        int o = overrideValue(stream.routeListOwner(), owner);
        if (ok) ok = stream.route(o);
        int mode = stream.refreshRoute();
        if (ok) ok = stream.route(mode);
        return ok;
    }

    int writeFastElement(QvStream& stream, Object& o) {
        if (!routeKey(stream, o)) return 0;
        int type = o.sub_type();
        if (!stream.route(type)) return 0;
        o.contextReadLock(&stream);
        int ok = o.routeFastPath(stream);
        o.contextUnLock(&stream);
        return ok;
    }

    // The held element the key designates or, for a registry-backed list,
    // the registered one (appended, and borrowed: never deleted by us).
    Object* findTarget(Element& key, int mode, bool byKey) {
        // In any other mode the held elements are not compared, so a key that is already present
        // does not update its element.
        if ((mode == NetRecordStream::UPDATE_OR_APPEND || mode == NetRecordStream::UPDATE_ONLY) &&
            list.size() > 0) {
            cursor_t c = nullptr;
            for (Object* o = list.next(c); o != nullptr; o = list.next(c))
                if (o->matches(&key)) return o;
        }
        // Stops before the registry, since both ways below would append to the list.
        if (mode == NetRecordStream::UPDATE_ONLY) return nullptr;
        if (!Registry::looksUp) return nullptr;
        cursor_t c = nullptr;
        // With locate set, a key the registry does not know ends the search; allocate is not tried
        // and the caller creates the element from the stream.
        if (locate) {
            Object* found = Registry::locate(key);
            if (found == nullptr) return nullptr;
            append(found, c, true, "insert_last");
            // Gives back the reference Registry::locate took for us. It comes after append so that
            // a list that counts references already holds its own and the count does not drop in
            // between.
            found->rel_ref(__PRETTY_FUNCTION__);
            return found;
        }
        if (byKey && Registry::createsByKey) {
            Object* made = Registry::allocate(key);
            if (made != nullptr) insert_last(made, c);
            return made;
        }
        return nullptr;
    }

    int decodeItems(QvStream& stream) {
        int mode = stream.refreshRoute();
        for (;;) {
            Element* key = nullptr;
            int got = readItemKey(stream, ENDOFCONTEXTLIST, key);
            if (got <= 0) return got == 0;
            Object* target = findTarget(*key, mode, true);
            // With a target the data is decoded into that object; with null, route_decode may
            // supply a new one through `read`.
            Element* read = target;
            int ok = Element::route_decode(stream, read);
            if (ok && target == nullptr && read != nullptr) {
                Object* made = dynamic_cast<Object*>(read);
                if (made != nullptr && mode != NetRecordStream::UPDATE_ONLY) {
                    cursor_t c = nullptr;
                    insert_last(made, c);
                } else {
                    Element::discard(read);
                    // An element of another class than the list's is a
                    // broken stream, not a member.
                    if (made == nullptr) ok = 0;
                }
            }
            Element::discard(key);
            if (!ok) return 0;
        }
    }

    // 1 when the list deletes the unborrowed elements it lets go. An int, like locate, because it
    // is routed as one.
    int owner;
    // Nonzero to look keys up in the registry first; without effect when the registry has looksUp
    // false.
    int locate;
    bool _refcnt;
    UiList<Object> list;
    // Elements the list holds but did not make: registry objects and those
    // appended while it did not own. Letting them go releases them.
    std::unordered_multiset<Object*> borrowed;
};

#endif
