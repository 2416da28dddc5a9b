// AttributedSetX<Object, Attribute>: an ordered set of shared objects keyed
// by name, each with an attribute, that travels on streams as a Context.
// The set holds one reference on every object and attribute it contains;
// objects come from the process's registry (Registry) or are made while
// decoding. No lock of its own: its holder guards it.
#ifndef QV_UTIL_ATTRIBUTED_SET_X_H
#define QV_UTIL_ATTRIBUTED_SET_X_H

#include <cstdlib>

#include "fwork/QvStream.h"
#include "sdo/QvListContext.h"
#include "util/ContextList.h"
#include "util/Dprintf.h"
#include "util/Hashtable.h"
#include "util/String.h"
#include "util/UiList.h"

// Keeps objects in a chosen order, pairs each with an attribute, and codes the pairs to and from a
// stream. The hash maps an object's name to an entry that holds the references, the list keeps the
// order, and add and the removal methods change both together. Lookups use the name an object has
// at that moment, so it must still be the one it was filed under. Encoding walks the list and
// fetches attributes through the hash. Decoding reads key, object and attribute in turn, and the
// stream's refresh mode decides whether an item updates an entry, joins the set or is read and
// thrown away.
template <class Object, class Attribute, class Registry = ContextListNoRegistry<Object>>
class AttributedSetX : public QvListContext {
public:
    typedef typename UiList<Object>::cursor_t cursor_t;

    // One entry, held by value in the hash node; every copy holds its own
    // pair of references.
    class AttributedAssociationX {
    public:
        AttributedAssociationX(Object& o, Attribute& a) : _object(&o), _attribute(&a), _listPtr(nullptr) {
            _attribute->get_ref(__PRETTY_FUNCTION__);
            _object->get_ref(__PRETTY_FUNCTION__);
        }
        AttributedAssociationX(const AttributedAssociationX& other)
            : _object(other._object), _attribute(other._attribute), _listPtr(other._listPtr) {
            _attribute->get_ref(__PRETTY_FUNCTION__);
            _object->get_ref(__PRETTY_FUNCTION__);
        }
        ~AttributedAssociationX() {
            _attribute->rel_ref(__PRETTY_FUNCTION__);
            _object->rel_ref(__PRETTY_FUNCTION__);
        }
        AttributedAssociationX& operator=(const AttributedAssociationX& other) {
            if (this == &other) return *this;
            // The new pair is referenced before the old pair is released, so the count of an
            // object that both entries share goes up and back down, for example 2, 3, 2, and never
            // dips on the way.
            other._attribute->get_ref(__PRETTY_FUNCTION__);
            other._object->get_ref(__PRETTY_FUNCTION__);
            _attribute->rel_ref(__PRETTY_FUNCTION__);
            _object->rel_ref(__PRETTY_FUNCTION__);
            _object = other._object;
            _attribute = other._attribute;
            _listPtr = other._listPtr;
            return *this;
        }

        Object* _object;
        Attribute* _attribute;
        // The object's link in the order list. It is null until add has made the link, and copies
        // of the entry share it without owning it.
        UiLink<Object>* _listPtr;
    };
    typedef Hashtable<string, AttributedAssociationX, hashfunction<string>, keyNameEquals<string>> Hash;

    AttributedSetX() : locate(1) {}
    ~AttributedSetX() override { clearList(); }

    int type() const override { return QV_ContextType; }
    int sub_type() const override { return QV_AttributedSetType; }

    int size() const { return _attrUiList.size(); }
    void reset(cursor_t& cursor) { _attrUiList.reset(cursor); }
    Object* next(cursor_t& cursor) { return _attrUiList.next(cursor); }

    // Writes the object's key into `name` and returns that same string, so the result lives only
    // as long as the caller's variable. An object without a key leaves `name` untouched; callers
    // here pass an empty string, so keyless objects would all be filed under the empty name and
    // only the first be accepted.
    static string& getStrKey(Object* o, string& name) {
        Element* key = o->key();
        if (key != nullptr) {
            key->to_string(name);
            Element::discard(key);
        }
        return name;
    }

    typename Hash::iterator find(const string& name) { return _attrHash.find(name); }

    bool insert_last(Object& o, cursor_t& cursor) { return add(o, new Attribute(), cursor, false); }
    bool insert_first(Object& o, Attribute* a, cursor_t& cursor) { return add(o, a, cursor, true); }
    // Appends `o` with an attribute another set may share (each set holds
    // its own reference); false, and nothing added, for an object held already.
    bool insert_last(Object& o, Attribute* a, cursor_t& cursor) { return add(o, a, cursor, false); }

    // The cursor plays no part: the entry is found by the object's present name. The pointer
    // returned carries no reference for the caller and is good only while the entry stays in the
    // set. Null means no entry has that name.
    Attribute* attribute(Object& o, cursor_t&) {
        string name;
        typename Hash::iterator it = _attrHash.find(getStrKey(&o, name));
        return it == _attrHash.end() ? nullptr : it->_value._attribute;
    }
    Attribute* attribute(cursor_t& cursor) {
        Object* o = _attrUiList.curr(cursor);
        if (o == nullptr) return nullptr;
        return attribute(*o, cursor);
    }
    Attribute* lastAttribute() {
        Object* o = _attrUiList.last();
        cursor_t c = nullptr;
        return o == nullptr ? nullptr : attribute(*o, c);
    }

    // Removes the object the cursor stands on, not the one after it; nothing happens when the
    // cursor stands on none.
    void delete_next(cursor_t& cursor) {
        Object* o = _attrUiList.curr(cursor);
        if (o == nullptr) return;
        // Keep the object alive until its link is gone.
        o->get_ref(__PRETTY_FUNCTION__);
        string name;
        // Erasing the entry drops the set's references while the link still points at the object,
        // which is why the extra hold above has to span both removals.
        _attrHash.erase(getStrKey(o, name));
        _attrUiList.delete_next(cursor);
        o->rel_ref(__PRETTY_FUNCTION__);
    }

    // The name is worked out once, up front, and serves both the test and the erase. An object
    // whose name is not in the hash leaves the set as it was.
    void delete_elem(Object* o, cursor_t& cursor) {
        string name;
        getStrKey(o, name);
        if (_attrHash.find(name) == _attrHash.end()) return;
        o->get_ref(__PRETTY_FUNCTION__);
        _attrUiList.delete_elem(o, cursor);
        _attrHash.erase(name);
        o->rel_ref(__PRETTY_FUNCTION__);
    }

    // Links go first and the hash second, because clearing the hash releases the references and
    // may end the objects the links point at.
    void clearList() override {
        while (_attrUiList.size() > 0) _attrUiList.delete_first();
        _attrHash.clear();
    }

    // Consumes `e` whatever the id, so the caller must not use it afterwards. An unknown id, a
    // null element or one that gives no integer changes nothing, and the result is still 1.
    int insert(QV_Specification id, Element* e) override {
        int v;
        if (id == QV_VarAttributedListLocate && e != nullptr && e->to_int(v)) locate = v;
        if (e != nullptr) e->deallocate();
        return 1;
    }

    Element* fetch(QV_Specification id) override {
        if (id == QV_VarAttributedListLocate) return Element::allocate_int(locate);
        dprintfx(D_FULLDEBUG | D_CATALOG | D_NOHEADER, 32, 3,
                 "%1$s: %2$s does not recognize specification %3$s(%4$ld)\n", dprintf_command(),
                 __PRETTY_FUNCTION__, specification_name(id), (long)id);
        dprintfx(D_FULLDEBUG | D_CATALOG | D_NOHEADER, 32, 4,
                 "%1$s: 2539-568 %2$s is returning a NULL element for specification %3$s(%4$ld)\n",
                 dprintf_command(), __PRETTY_FUNCTION__, specification_name(id), (long)id);
        return nullptr;
    }
    Element* fetch(const char* name) override { return Context::fetch(name); }

    int encode(QvStream& stream) override {
        int ok = routeIntEntry(stream, QV_VarAttributedListLocate, locateValue(stream)) &&
                 routeIntEntry(stream, QV_VarAttributedListRefreshRoute, stream.refreshRoute());
        // The items tag carries no value of its own: it is what makes decode on the other side
        // call decodeItems for everything that follows. The refresh mode has to go out before it,
        // since decodeItems looks at the mode on entry.
        int items = QV_VarAttributedListItems;
        if (ok) ok = stream.route(items);
        cursor_t c = nullptr;
        for (Object* o = _attrUiList.next(c); ok && o != nullptr; o = _attrUiList.next(c)) {
            if (!o->enableRoute()) continue;
            Attribute* a = attribute(*o, c);
            // A listed object without an attribute means list and hash disagree, as when the
            // object was renamed after it was added. The process stops here instead of sending an
            // item that lacks its third part.
            if (a == nullptr) {
                dprintfx(D_ALWAYS, "Calling abort() from %s:%d\n", __PRETTY_FUNCTION__, 0);
                abort();
            }
            ok = routeKey(stream, *o) && o->route(stream) && a->route(stream);
        }
        if (ok) ok = routeEnd(stream);
        return ok;
    }

    int decode(QV_Specification id, QvStream& stream) override {
        if (id == QV_VarAttributedListRefreshRoute) return decodeRefreshRoute(stream);
        if (id == QV_VarAttributedListItems) return decodeItems(stream, false);
        if (!Context::decode(id, stream)) {
            dprintfx(D_ALWAYS, "ASX_decode: Failed to decode %s\n", specification_name(id));
            return 0;
        }
        return 1;
    }

    // The values go out without tags, so their order is the format: locate, mode, then key, type,
    // object and attribute for each item, then the end marker. A change here needs the same change
    // in decodeFastPath and decodeItems.
    int encodeFastPath(QvStream& stream) override {
        int l = locateValue(stream);
        int mode = stream.refreshRoute();
        int ok = stream.route(l) && stream.route(mode);
        cursor_t c = nullptr;
        for (Object* o = _attrUiList.next(c); o != nullptr; o = _attrUiList.next(c)) {
            if (!o->enableRoute()) continue;
            if (!ok) return 0;
            int type = o->sub_type();
            ok = routeKey(stream, *o) && stream.route(type) && o->routeFastPath(stream);
            Attribute* a = attribute(*o, c);
            if (ok && a != nullptr) ok = a->routeFastPath(stream);
        }
        if (!ok) return 0;
        return routeEnd(stream);
    }

    int decodeFastPath(QvStream& stream) override {
        if (!stream.route(locate)) {
            dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode locate\n");
            return 0;
        }
        int mode;
        if (!stream.route(mode)) {
            dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode refreshRoute\n");
            return 0;
        }
        // The mode must reach the stream before decodeItems runs, because decodeItems takes it
        // from there and not from an argument.
        applyRefreshRoute(stream, mode);
        return decodeItems(stream, true);
    }

private:
    AttributedSetX(const AttributedSetX&);
    AttributedSetX& operator=(const AttributedSetX&);

    // The hash is tried first, so a duplicate name is refused before the list is touched. `temp`
    // holds one pair of references and the stored copy another: an object that arrives with a
    // count of 1 goes to 2, then 3, and is back at 2 when `temp` dies.
    bool add(Object& o, Attribute* a, cursor_t& cursor, bool atHead) {
        string name;
        getStrKey(&o, name);
        AttributedAssociationX temp(o, *a);
        if (!_attrHash.insert(name, temp)) {
            typename Hash::iterator it = _attrHash.find(name);
            // A refused caller gets the cursor of the entry that already has the name.
            if (it != _attrHash.end()) cursor = it->_value._listPtr;
            return false;  // temp's release frees an attribute nobody holds
        }
        if (atHead) _attrUiList.insert_first(&o, cursor);
        else _attrUiList.insert_last(&o, cursor);
        // The stored entry was copied from `temp` before the link existed, so the link is written
        // into the copy in the hash.
        _attrHash.find(name)->_value._listPtr = cursor;
        return true;
    }

    // The locate value to send: 2 on the stream means the set's own setting, another nonzero value
    // forces 1, and 0 forces 0. With `locate` at 0, a stream setting of 2 sends 0 while a setting
    // of 1 sends 1.
    int locateValue(QvStream& stream) const {
        int setting = stream.routeListLocate();
        if (setting == 2) return locate;
        return setting != 0 ? 1 : 0;
    }

    static int routeEnd(QvStream& stream) { return routeEndText(stream, ENDOFATTRIBUTEDSETX); }

    static bool namedAs(Object& o, const string& name) {
        string now;
        return keyNameEquals<string>()(getStrKey(&o, now), name);
    }

    void dropEntry(const string& name, Object* o) {
        o->get_ref(__PRETTY_FUNCTION__);
        cursor_t c = nullptr;
        _attrUiList.delete_elem(o, c);
        _attrHash.erase(name);
        o->rel_ref(__PRETTY_FUNCTION__);
    }

    static int readInto(QvStream& stream, Context& target, bool fast) {
        if (fast) return target.routeFastPath(stream);
        Element* e = &target;
        return Element::route_decode(stream, e);
    }

    // The items of either coding: key (and, fast, type), object, attribute,
    // until the end marker. A key the set cannot take (unknown to the
    // registry, or refused as a duplicate) ends the reading with 0; what
    // was read before stays.
    int decodeItems(QvStream& stream, bool fast) {
        const char* who = fast ? "ASX_decodeFastPath" : "ASX_decode";
        // Read once, so the items that follow are handled alike even if decoding one of them
        // changes the stream's mode.
        int mode = stream.refreshRoute();
        for (;;) {
            Element* key = nullptr;
            // Negative is a failed read and 0 the end marker. Otherwise `key` belongs to this
            // loop, and every way out from here on has to discard it.
            int got = readItemKey(stream, ENDOFATTRIBUTEDSETX, key);
            if (got < 0) {
                dprintfx(D_ALWAYS, "%s: Failed to decode key\n", who);
                return 0;
            }
            if (got == 0) return 1;
            string text;
            key->to_string(text);
            if (fast) {
                // The type is read only to move past it; nothing below depends on its value.
                int type;
                if (!stream.route(type)) {
                    dprintfx(D_ALWAYS, "ASX_decodeFastPath: Failed to decode type\n");
                    Element::discard(key);
                    return 0;
                }
            }
            Object* object = nullptr;
            Attribute* attr = nullptr;
            bool throwAway = false;
            string entryName = text;  // the entry's name in the hash
            if (mode == NetRecordStream::UPDATE_OR_APPEND || mode == NetRecordStream::UPDATE_ONLY) {
                typename Hash::iterator it = _attrHash.find(text);
                if (it != _attrHash.end() && it->_value._object->matches(key)) {
                    object = it->_value._object;
                    attr = it->_value._attribute;
                }
            }
            if (object == nullptr && mode == NetRecordStream::UPDATE_ONLY) {
                // In this mode an unknown item is not added, but its bytes must still be consumed
                // or the next key would be read from the middle of it. The scratch pair takes them
                // and is discarded below.
                object = new Object();
                attr = new Attribute();
                throwAway = true;
            } else if (object == nullptr) {
                Object* found = nullptr;
                // A nonzero `locate` accepts only objects the registry can look up; 0 has the
                // registry make one from the key. With `locate` at 1 and a registry whose looksUp
                // is false, `found` stays null and the reading ends with 0.
                if (locate) found = Registry::looksUp ? Registry::locate(*key) : nullptr;
                else if (Registry::createsByKey) found = Registry::allocate(*key);
                cursor_t c = nullptr;
                bool added = false;
                if (found != nullptr) {
                    found->get_ref(__PRETTY_FUNCTION__);
                    added = insert_last(*found, c);
                    // The registry's reference when located; our hold on a
                    // new one otherwise: the set now holds its own.
                    if (locate) found->rel_ref(__PRETTY_FUNCTION__);
                    found->rel_ref(__PRETTY_FUNCTION__);
                }
                if (!added) {
                    dprintfx(D_ALWAYS, "%s: Unable to locate object with key %s\n", who, text.c_str());
                    Element::discard(key);
                    return 0;
                }
                object = found;
                attr = attribute(*found, c);
                // The hash files the entry under the object's own name, which need not equal the
                // text of the received key, so the rename check below compares against this one.
                getStrKey(found, entryName);
            }
            int ok = readInto(stream, *object, fast);
            // An entry is found by its object's name: a peer that renames
            // the object would leave it unreachable (and abort the next
            // encoding). Such an entry is dropped and the reading fails.
            if (ok && !throwAway && !namedAs(*object, entryName)) {
                dropEntry(entryName, object);
                // Besides failing the call, this keeps `attr` from being read into: dropping the
                // entry released the set's reference on it, and it may be gone.
                ok = 0;
            }
            if (!ok) dprintfx(D_ALWAYS, "%s: Failed to decode object\n", who);
            if (ok) {
                ok = readInto(stream, *attr, fast);
                if (!ok) dprintfx(D_ALWAYS, "%s: Failed to decode attribute\n", who);
            }
            if (throwAway) {
                Element::discard(object);
                Element::discard(attr);
            }
            Element::discard(key);
            if (!ok) return 0;
        }
    }

    Hash _attrHash;
    UiList<Object> _attrUiList;

public:
    // Starts at 1. Decoding replaces it with the peer's value, which then chooses between looking
    // objects up and making them.
    int locate;
};

#endif
