// The replaceable allocator of a framework class (`_allocFcn`): every object
// the framework makes of class T (a decoded job, a machine filed in the
// registry) comes from T::allocate(), which calls the allocator a program
// installed, or makes a plain T when none was. A class takes the slot by
// deriving from QvAllocatorSlot<T, constructor arguments...>:
//
//     class Job : public Context, public QvAllocatorSlot<Job> { ... };
//     class JobStartOrder : public ..., public QvAllocatorSlot<JobStartOrder, int> { ... };
//
// and a daemon installs its subclass at start-up, before its threads run:
//
//     Step::_allocFcn = StarterStep::createStarterStep;  // a Step* (*)()
//     Job::install(WmJob::createWmJob);                   // a WmJob* (*)() fits too
//
// The slot is read and written atomically, so a later install is seen by
// every thread; objects made before it keep their class.
#ifndef QV_SDO_CLASS_FACTORY_H
#define QV_SDO_CLASS_FACTORY_H

#include <atomic>
#include <type_traits>

template <class T, class... Args>
class QvAllocatorSlot {
public:
    typedef T* (*AllocFcn)(Args...);

    // The installed allocator; null makes plain T objects.
    static std::atomic<AllocFcn> _allocFcn;

    // Installs an allocator that returns a subclass U of T.
    template <class U>
    static void install(U* (*fn)(Args...)) {
        static_assert(std::is_base_of<T, U>::value, "the allocator must make a T");
        Adapter<U>::fn.store(fn);
        _allocFcn.store(fn != nullptr ? &Adapter<U>::call : nullptr);
    }

    // A new object from the installed allocator, or a plain T.
    static T* allocate(Args... args) {
        AllocFcn fn = _allocFcn.load();
        return fn != nullptr ? fn(args...) : new T(args...);
    }

private:
    template <class U>
    struct Adapter {
        static std::atomic<U* (*)(Args...)> fn;
        static T* call(Args... args) { return fn.load()(args...); }
    };
};

template <class T, class... Args>
std::atomic<typename QvAllocatorSlot<T, Args...>::AllocFcn> QvAllocatorSlot<T, Args...>::_allocFcn{nullptr};

template <class T, class... Args>
template <class U>
std::atomic<U* (*)(Args...)> QvAllocatorSlot<T, Args...>::Adapter<U>::fn{nullptr};

#endif
