// An argument vector for a child: owned copies of the words, always ending
// with a null pointer, ready for Process::open and exec. One thread uses an
// ArgList at a time; its owner deletes it. No word is ever read by a shell.
#ifndef QV_UTIL_ARG_LIST_H
#define QV_UTIL_ARG_LIST_H

class ArgList {
public:
    ArgList();
    ~ArgList();
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;

    // Replaces the list by the words of `line`, split at blanks, tabs and
    // new lines (no quoting). 0; EINVAL for a null line or one without any
    // word (the list is then empty); ENOMEM.
    int make(const char* line);
    // Appends one argument, taken whole whatever it contains. 0; EINVAL for
    // null; ENOMEM.
    int add(const char* arg);
    int add(const char* arg, int length);
    void reset();

    // Never null; argv()[argc()] is null.
    char** argv() const { return words; }
    int argc() const { return count; }

private:
    int grow();

    char** words;
    int count;
    int capacity;  // slots of words, the terminating null included
    char* empty[1];
};

#endif
