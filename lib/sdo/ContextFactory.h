// Makes objects by QV_Type while the object model decodes a stream: each
// program installs, at start-up, the allocator of every class it wants to
// receive (a daemon's own subclass where it has one). Allocators are kept
// for the life of the process; installing and allocating are safe from any
// thread. An allocated object has no reference yet; its caller takes one.
#ifndef QV_SDO_CONTEXT_FACTORY_H
#define QV_SDO_CONTEXT_FACTORY_H

class Context;

class ContextFactory {
public:
    typedef Context* (*Allocator)();

    // Types 0 to MAX_TYPES - 1 can have an allocator.
    enum { MAX_TYPES = 4096 };

    // Installs `fn` for `type`, replacing any earlier one (null removes it).
    // 1 on success, 0 for a type outside the range.
    static int add_context_allocator(int type, Allocator fn);
    // The allocator installed for `type`, null when none.
    static Allocator allocator(int type);
    // A new object of `type`, null when no allocator is installed or it
    // made nothing. QV_ContextType makes a plain Context unless replaced.
    static Context* allocate(int type);

    // Allocators of a class whose factory slot a program may replace
    // (sdo/ClassFactory.h): the factory makes the slot's current class.
    template <class Slot>
    static Context* allocateFromSlot() {
        return Slot::allocate();
    }
};

#endif
