// An object of the object model: an Element whose fields are read and
// written by QV_Specification id, with a context lock and a reference count.
// A Context lives by its count: the release that takes it to 0 deletes it
// (make it with new), deallocate() does nothing. The count changes under
// the reference lock; the context lock is for subclasses whose
// contextLock/contextReadLock/contextUnLock guard the object while the
// library codes it (the defaults do nothing).
//
// On a stream an object is its sub_type() as an XDR int (the element tag),
// then its entries, each an XDR int id followed by one element, then the id
// QV_EndOfContext. Entries whose id the reader's class does not know are
// read and dropped (Element::skip), so old readers skip new fields. The
// items of a context list (5001) and of an attributed set (2001) are a run
// of elements ended by the string element of the list's end text; a
// reader that does not know the object skips those runs as well.
//
// A subclass declares its fields as lines of a table (sdo/FieldTable.h):
// fetch, insert, encode and decode by id then come from the table, and a
// class overrides them only for fields that need more than the table.
#ifndef QV_SDO_CONTEXT_H
#define QV_SDO_CONTEXT_H

#include "sdo/Element.h"
#include "sdo/QvSpecification.h"
#include "thread/Semaphore.h"
#include "util/RefCount.h"

class NameRef;
class QvStream;
struct QvFieldTable;

class Context : public Element, public RefCount {
public:
    Context();
    ~Context() override;

    int type() const override { return QV_ContextType; }
    // The record's class; a plain Context is its own.
    int sub_type() const override { return QV_ContextType; }
    // type_to_string(sub_type()): "Context" for a plain Context.
    const char* type_name() const override;

    // Contexts live by their reference count, not by the element rule.
    void deallocate() override {}
    Element* copy() override { return this; }
    void clear() override {}

    // route (Element's) is the tag, then route_value: the entries (encode)
    // and the end id; decoding reads the entries into this object through
    // decode(id). 1 on success.
    int route_value(QvStream& stream) override;

    // Writes the entries: by default every field of the class's table that
    // holds a value (as fetch(id) gives it, so a class that guards a field
    // with a lock of its own copies it under that lock), in table order
    // (base class fields first). While the thread runs a transaction, a
    // field missing from its specificationVector (when that names any) or
    // whose element its enableRoute refuses is left out. 1 on success, 0 at
    // the first failure.
    virtual int encode(QvStream& stream);
    // Reads the value of entry `id`: a field of the table by its coding;
    // any other id is read as one element and handed to insert(), except
    // that an object under an unknown id is skipped without being made, and
    // so is the element run of 5001 and 2001. A class that takes objects or
    // runs under ids outside its table overrides decode for them. 1 on
    // success.
    virtual int decode(QV_Specification id, QvStream& stream);

    // A new element holding field `id` (an object field answers the object
    // itself), null when the class has no such field or it holds nothing.
    // An override that answers some ids itself hands the others to its
    // base's fetch and returns what that gives unchanged: called by
    // encode(), the base's fetch answers null for a field of plain values
    // and encode() writes that field straight from its member.
    virtual Element* fetch(QV_Specification id);
    // The field whose member name is `name` (as written in the table).
    virtual Element* fetch(const char* name);
    // do_insert(id, value), then value->deallocate(): insert always
    // consumes its argument (an object stored by do_insert survives, since
    // deallocate does nothing to it). Returns do_insert's result.
    virtual int insert(QV_Specification id, Element* value);
    // Stores `value` into field `id` without consuming it: 1 stored or
    // ignored (an id the class does not know), 0 when the value does not
    // fit the field.
    virtual int do_insert(QV_Specification id, Element* value);
    virtual int verify_content() { return 1; }
    virtual void do_init() {}
    // The compact coding of the class; the base has none to write.
    virtual int routeFastPath(QvStream&) { return 1; }
    virtual Element* fetch_reference(NameRef*) { return nullptr; }

    // Lock hooks called around coding with the stream being used.
    virtual void contextLock(QvStream*) {}
    virtual void contextReadLock(QvStream*) {}
    virtual void contextUnLock(QvStream*) {}

    // For the lists and sets that hold objects: a new element naming the
    // object (freed by the caller with deallocate), whether `key` names
    // this object, and whether the object is to be written at all.
    virtual Element* key();
    virtual int matches(Element* key);
    virtual int enableRoute() { return 1; }

    // Writes entry `id`: the id as an XDR int and the element fetch(id)
    // gives, which it then deallocates. Traced "%s: Routed %s (%ld) in %s"
    // under D_ROUTE; a failure, or no element, logs catalog set 32 number 2
    // "%1$s: Failed to route %2$s (%3$ld) in %4$s" under D_ALWAYS |
    // D_NOHEADER | D_CATALOG. `label` is the caller's signature (the traces'
    // last %s), this function's own when null. On a decoding stream it reads
    // an id and its value through decode(). 1 on success.
    int route_variable(QvStream& stream, QV_Specification id, const char* label = nullptr);

    // A new object of `type` from the context factory, null when no class
    // is installed for it. No reference is taken.
    static Context* allocate_context(int type);

    // The class's field table; null when the class keeps no fields there.
    virtual const QvFieldTable* fieldTable() const { return nullptr; }

protected:
    // The compact coding of a record class's routeFastPath: the entries and
    // the end id without the tag (route_value), so a compact reader skips
    // what it does not know too. 0 on a stream that neither codes nor
    // decodes.
    int routeEntriesFast(QvStream& stream);

    // Guards the object for subclasses whose lock hooks use it.
    Semaphore context_lock;  // Semaphore(1, 0, SEM_DEFAULT)
};

#endif
