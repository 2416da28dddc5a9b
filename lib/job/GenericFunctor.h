// GenericFunctor<O, R, M, A1, A2>: a member function of O (M, answering R)
// with up to two stored arguments of type A1, handed to the traversals of a
// step's task instances (job/TaskTraversal.h). The functor keeps pointers
// to its arguments, not copies: the caller keeps them alive while it runs,
// and a member taking references sees every instance's changes in turn. A2
// and an A1 the member does not take only fill the template's places.
#ifndef QV_JOB_GENERIC_FUNCTOR_H
#define QV_JOB_GENERIC_FUNCTOR_H

#include <type_traits>

template <class O, class R, class M, class A1, class A2>
class GenericFunctor {
public:
    typedef R result_type;
    typedef O object_type;

    explicit GenericFunctor(M member) : _member(member), _count(0) { _args[0] = _args[1] = nullptr; }

    // Stores one more argument (at most two; later ones are ignored).
    void addArg(A1& argument) {
        if (_count < 2) _args[_count++] = &argument;
    }

    M member() const { return _member; }

    // Calls `member` on `object` with as many stored arguments as it takes.
    // A call for which too few arguments were stored does not happen: R().
    R Call(O& object, M member) {
        if constexpr (std::is_invocable_r<R, M, O&, A1&, A1&>::value) {
            if (_count < 2) return R();
            return (object.*member)(*_args[0], *_args[1]);
        } else if constexpr (std::is_invocable_r<R, M, O&, A1&>::value) {
            if (_count < 1) return R();
            return (object.*member)(*_args[0]);
        } else {
            return (object.*member)();
        }
    }
    R operator()(O& object) { return Call(object, _member); }

private:
    M _member;
    A1* _args[2];
    int _count;
};

#endif
