// lastCallResult: calls `call` on every item of a cursor list (a
// ContextList or UiList) in list order and answers what the last call
// answered, R() for an empty list; the results are not examined on the way.
// Takes no lock: the caller holds whatever guards the list for the walk.
#ifndef QV_UTIL_LAST_CALL_RESULT_H
#define QV_UTIL_LAST_CALL_RESULT_H

template <class R, class List, class Call>
R lastCallResult(List& list, Call call) {
    R result = R();
    typename List::cursor_t cursor = nullptr;
    for (auto* item = list.next(cursor); item != nullptr; item = list.next(cursor)) result = call(*item);
    return result;
}

#endif
