#include <gtest/gtest.h>

#include <vector>

#include "util/String.h"
#include "util/UiList.h"

namespace {

// Shows the links, so that the backward chain can be checked too.
template <class T>
struct Probe : UiList<T> {
    UiLink<T>* first() const { return this->listFirst; }
    UiLink<T>* lastLink() const { return this->listLast; }
};

typedef Probe<string> List;
typedef UiList<string>::cursor_t Cursor;

class UiListTest : public ::testing::Test {
protected:
    string e[6] = {"e0", "e1", "e2", "e3", "e4", "an element with a text long enough for the heap"};

    void build(List& list, int n) {
        for (int i = 0; i < n; i++) list.insert_last(&e[i]);
    }

    // The elements front to back, checked against the chain back to front.
    std::vector<string*> contents(List& list) {
        std::vector<string*> forward, backward;
        Cursor c = 0;
        for (int i = 0; i <= list.size(); i++) {
            string* s = list.next(c);
            if (s == 0) break;
            forward.push_back(s);
        }
        for (UiLink<string>* l = list.lastLink(); l && (int)backward.size() <= list.size();
             l = l->previous)
            backward.insert(backward.begin(), l->elem);
        EXPECT_EQ(forward, backward);
        EXPECT_EQ((int)forward.size(), list.size());
        if (list.size() == 0) {
            EXPECT_EQ(list.first(), nullptr);
            EXPECT_EQ(list.lastLink(), nullptr);
        }
        return forward;
    }
};

TEST_F(UiListTest, WalkingAnEmptyListAndPastTheEnd) {
    List list;
    Cursor c = 0;
    EXPECT_EQ(list.next(c), nullptr);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(list.last(), nullptr);
    EXPECT_EQ(list.delete_first(), nullptr);

    build(list, 3);
    list.reset(c);
    EXPECT_EQ(list.curr(c), nullptr);
    EXPECT_EQ(list.next(c), &e[0]);
    EXPECT_EQ(list.curr(c), &e[0]);
    EXPECT_EQ(list.next(c), &e[1]);
    EXPECT_EQ(list.next(c), &e[2]);
    Cursor onLast = c;
    EXPECT_EQ(list.next(c), nullptr);
    EXPECT_EQ(list.next(c), nullptr);
    EXPECT_EQ(c, onLast);
    EXPECT_EQ(list.curr(c), &e[2]);
    EXPECT_EQ(list.last(), &e[2]);
}

TEST_F(UiListTest, InsertingLeavesTheCursorOnTheNewLink) {
    List list;
    Cursor c = 0;
    list.insert_last(&e[1], c);
    list.insert_last(&e[2], c);
    EXPECT_EQ(list.curr(c), &e[2]);
    EXPECT_EQ(list.next(c), nullptr);  // already on the last link
    list.insert_first(&e[0], c);
    EXPECT_EQ(list.curr(c), &e[0]);
    EXPECT_EQ(list.next(c), &e[1]);

    list.insert_last(&e[3]);  // the internal cursor
    EXPECT_EQ(list.curr(list.get_cur()), &e[3]);
    EXPECT_EQ(list.next(), nullptr);
    list.insert_first(&e[4]);
    EXPECT_EQ(list.next(), &e[0]);
    EXPECT_EQ(contents(list), (std::vector<string*>{&e[4], &e[0], &e[1], &e[2], &e[3]}));
}

TEST_F(UiListTest, DeleteNextMovesTheCursorBack) {
    struct Case {
        const char* name;
        int length, at;        // list e0.. of `length`, cursor on element `at`
        int wantCursor;        // element the cursor is left on, -1 for null
        int wantNext;          // element the next `next` returns, -1 for null
    };
    const Case cases[] = {
        {"first of three", 3, 0, -1, 1},
        {"middle of three", 3, 1, 0, 2},
        {"last of three", 3, 2, 1, -1},
        {"the only one", 1, 0, -1, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        List list;
        build(list, k.length);
        Cursor c = 0;
        for (int i = 0; i <= k.at; i++) list.next(c);
        list.delete_next(c);
        EXPECT_EQ(list.size(), k.length - 1);
        EXPECT_EQ(list.curr(c), k.wantCursor < 0 ? nullptr : &e[k.wantCursor]);
        EXPECT_EQ(list.next(c), k.wantNext < 0 ? nullptr : &e[k.wantNext]);
        std::vector<string*> rest;
        for (int i = 0; i < k.length; i++)
            if (i != k.at) rest.push_back(&e[i]);
        EXPECT_EQ(contents(list), rest);
    }

    List list;
    build(list, 2);
    Cursor none = 0;
    list.delete_next(none);  // a null cursor removes nothing
    EXPECT_EQ(list.size(), 2);
}

TEST_F(UiListTest, RemovingWhileWalkingVisitsEveryElementOnce) {
    List list;
    build(list, 6);
    std::vector<string*> seen;
    Cursor c = 0;
    int removed = 0;
    for (string* s = list.next(c); s && (int)seen.size() < 12; s = list.next(c)) {
        seen.push_back(s);
        if ((s - e) % 2 == 0 || s == &e[5]) {  // every even one and the last
            list.delete_next(c);
            removed++;
        }
    }
    EXPECT_EQ(seen, (std::vector<string*>{&e[0], &e[1], &e[2], &e[3], &e[4], &e[5]}));
    EXPECT_EQ(removed, 4);
    EXPECT_EQ(contents(list), (std::vector<string*>{&e[1], &e[3]}));
}

TEST_F(UiListTest, DeleteElemFindsByPointer) {
    List list, other;
    build(other, 1);
    Cursor c = other.first();  // any stale cursor is put before the start
    EXPECT_EQ(list.delete_elem(&e[0], c), nullptr);
    EXPECT_EQ(c, nullptr);

    build(list, 4);
    string equalText("e2");  // same text, other object: not in the list
    EXPECT_EQ(list.delete_elem(&equalText, c), nullptr);
    EXPECT_EQ(list.curr(c), &e[3]);  // the search stopped on the last link
    EXPECT_EQ(list.size(), 4);

    EXPECT_EQ(list.delete_elem(&e[2], c), &e[2]);
    EXPECT_EQ(list.curr(c), &e[1]);
    EXPECT_EQ(list.next(c), &e[3]);
    EXPECT_EQ(list.delete_elem(&e[0]), &e[0]);  // internal cursor
    EXPECT_EQ(list.get_cur(), nullptr);
    EXPECT_EQ(contents(list), (std::vector<string*>{&e[1], &e[3]}));
}

TEST_F(UiListTest, ANullElementReadsAsTheEnd) {
    List list;
    list.insert_last(&e[0]);
    list.insert_last(nullptr);
    list.insert_last(&e[1]);
    Cursor c = 0;
    EXPECT_EQ(list.next(c), &e[0]);
    EXPECT_EQ(list.next(c), nullptr);
    EXPECT_EQ(list.delete_elem(&e[1], c), nullptr);
    EXPECT_EQ(c, list.first()->next);  // on the link of the null element
    EXPECT_EQ(list.size(), 3);
}

TEST_F(UiListTest, DeleteFirstReturnsTheElementsInOrder) {
    List list;
    build(list, 3);
    EXPECT_EQ(list.delete_first(), &e[0]);
    EXPECT_EQ(list.delete_first(), &e[1]);
    EXPECT_EQ(list.size(), 1);
    EXPECT_EQ(contents(list), (std::vector<string*>{&e[2]}));
    EXPECT_EQ(list.delete_first(), &e[2]);
    EXPECT_EQ(list.delete_first(), nullptr);
    EXPECT_EQ(contents(list), (std::vector<string*>{}));
}

// The internal cursor is the list's own: removing its link by another road
// moves it back instead of leaving it on freed memory.
TEST_F(UiListTest, TheInternalCursorNeverDangles) {
    List list;
    build(list, 3);                 // internal cursor on e2
    Cursor c = list.get_cur();
    list.delete_next(c);            // a caller's cursor on the same link
    EXPECT_EQ(list.curr(list.get_cur()), &e[1]);
    EXPECT_EQ(list.next(), nullptr);

    list.reset(list.get_cur());
    EXPECT_EQ(list.next(), &e[0]);
    EXPECT_EQ(list.delete_first(), &e[0]);
    EXPECT_EQ(list.get_cur(), nullptr);
    EXPECT_EQ(list.next(), &e[1]);
}

TEST_F(UiListTest, DestroyFreesTheLinksButNotTheElements) {
    List list;
    build(list, 6);
    Cursor c = 0;
    list.next(c);
    list.destroy(c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(list.get_cur(), nullptr);
    EXPECT_EQ(contents(list), (std::vector<string*>{}));
    EXPECT_TRUE(e[5] == "an element with a text long enough for the heap");

    build(list, 2);  // still usable
    list.destroy();
    EXPECT_EQ(list.get_cur(), nullptr);
    EXPECT_EQ(list.size(), 0);

    // The destructor frees the links of a list of heap elements that
    // outlive it; ASan reports a leak or a double free otherwise.
    string* kept = new string("kept");
    {
        UiList<string> scoped;
        scoped.insert_last(kept);
        scoped.insert_last(kept);
    }
    EXPECT_TRUE(*kept == "kept");
    delete kept;
}

TEST_F(UiListTest, AppendingAListMovesAllItsLinks) {
    List a, b, empty;
    build(a, 2);
    b.insert_last(&e[2]);
    b.insert_last(&e[3]);
    a += b;
    EXPECT_EQ(contents(a), (std::vector<string*>{&e[0], &e[1], &e[2], &e[3]}));
    EXPECT_EQ(contents(b), (std::vector<string*>{}));
    EXPECT_EQ(b.next(), nullptr);  // its cursor left the moved links

    a += empty;
    a += a;
    EXPECT_EQ(a.size(), 4);
    empty += a;
    EXPECT_EQ(contents(empty), (std::vector<string*>{&e[0], &e[1], &e[2], &e[3]}));
    EXPECT_EQ(a.size(), 0);
}

TEST(UiListCStrings, HoldsCharElements) {
    char first[] = "alpha", second[] = "beta";
    UiList<char> list;
    list.insert_last(first);
    list.insert_last(second);
    UiList<char>::cursor_t c = 0;
    EXPECT_STREQ(list.next(c), "alpha");
    EXPECT_STREQ(list.next(c), "beta");
    EXPECT_EQ(list.delete_elem(first, c), first);
    EXPECT_EQ(list.size(), 1);
}

}  // namespace
