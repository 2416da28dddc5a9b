// Doubly linked list of element pointers with an internal cursor. The list
// owns its links only, never the elements: whoever made an element deletes
// it. No lock: the owner's lock guards the list and every cursor on it.
#ifndef QV_UTIL_UI_LIST_H
#define QV_UTIL_UI_LIST_H

template <class T>
class UiLink {
public:
    UiLink<T>* next;
    UiLink<T>* previous;
    T* elem;  // not owned
};

template <class T>
class UiList {
public:
    // The link of the element last returned; null stands before the first.
    typedef UiLink<T>* cursor_t;

    UiList() : listFirst(0), listLast(0), count(0), _cur(0) {}
    UiList(const UiList<T>&) = delete;  // two lists would free the same links
    UiList<T>& operator=(const UiList<T>&) = delete;

    virtual cursor_t& get_cur() { return _cur; }
    virtual ~UiList() { destroy(); }

    int size() const { return count; }
    void reset(cursor_t& cursor) { cursor = 0; }

    // The element after the cursor, which moves onto it; null (cursor not
    // moved) on the last link or in an empty list. A null element reads as
    // the end of the list.
    T* next() { return next(_cur); }
    T* next(cursor_t& cursor) {
        if (listFirst == 0 || cursor == listLast) return 0;
        cursor = cursor ? cursor->next : listFirst;
        return cursor->elem;
    }
    T* curr(cursor_t& cursor) { return cursor ? cursor->elem : 0; }
    T* last() { return listLast ? listLast->elem : 0; }

    void insert_first(T* element) { insert_first(element, _cur); }
    void insert_first(T* element, cursor_t& cursor) {
        UiLink<T>* link = new UiLink<T>;
        link->next = listFirst;
        link->previous = 0;
        link->elem = element;
        if (listFirst) listFirst->previous = link;
        else listLast = link;
        listFirst = link;
        count++;
        cursor = link;
    }
    void insert_last(T* element) { insert_last(element, _cur); }
    void insert_last(T* element, cursor_t& cursor) {
        UiLink<T>* link = new UiLink<T>;
        link->next = 0;
        link->previous = listLast;
        link->elem = element;
        if (listLast) listLast->next = link;
        else listFirst = link;
        listLast = link;
        count++;
        cursor = link;
    }

    // Unlinks the first link and returns its element; null when empty.
    T* delete_first() {
        UiLink<T>* link = listFirst;
        if (link == 0) return 0;
        listFirst = link->next;
        if (listFirst) listFirst->previous = 0;
        else listLast = 0;
        return release(link);
    }

    // Removes the cursor's link and moves the cursor back onto the link
    // before it (null for the first), so that the next `next` returns the
    // element that followed the removed one.
    void delete_next(cursor_t& cursor) {
        UiLink<T>* link = cursor;
        if (link == 0) return;
        if (link == listFirst) {
            delete_first();
            cursor = 0;
            return;
        }
        UiLink<T>* before = link->previous;
        before->next = link->next;
        if (link == listLast) listLast = before;
        else link->next->previous = before;
        release(link);
        cursor = before;
    }

    // Removes the first link holding `element` (pointer equality) and returns
    // the element; null when it is not listed, with the cursor left on the
    // last link searched.
    T* delete_elem(T* element) { return delete_elem(element, _cur); }
    T* delete_elem(T* element, cursor_t& cursor) {
        cursor = 0;
        if (listFirst == 0) return 0;
        for (cursor = listFirst; cursor->elem != 0; cursor = cursor->next) {
            if (cursor->elem == element) {
                delete_next(cursor);
                return element;
            }
            if (cursor == listLast) break;
        }
        return 0;
    }

    // Frees every link, never the elements; the list stays usable.
    void destroy() {
        while (listFirst) delete_first();
        listFirst = 0;
        listLast = 0;
        count = 0;
        get_cur() = 0;
    }
    void destroy(cursor_t& cursor) {
        destroy();
        cursor = 0;
    }

    // Moves every link of `other` to the end of this list; `other` is left
    // empty, its cursor before its (now absent) first element.
    UiList<T>& operator+=(UiList<T>& other) {
        if (&other == this || other.listFirst == 0) return *this;
        if (listLast) {
            listLast->next = other.listFirst;
            other.listFirst->previous = listLast;
        } else {
            listFirst = other.listFirst;
        }
        listLast = other.listLast;
        count += other.count;
        other.listFirst = 0;
        other.listLast = 0;
        other.count = 0;
        other._cur = 0;
        return *this;
    }

protected:
    UiLink<T>* listFirst;
    UiLink<T>* listLast;
    int count;
    UiLink<T>* _cur;

private:
    // Frees an unlinked link. The internal cursor never dangles: when it was
    // on that link it moves back as a removing cursor does.
    T* release(UiLink<T>* link) {
        if (_cur == link) _cur = link->previous;
        T* element = link->elem;
        delete link;
        count--;
        return element;
    }
};

#endif
