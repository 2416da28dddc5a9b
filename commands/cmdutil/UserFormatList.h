// The category words after a command's -f or -r ("%jn %st ..."), read into
// a list of codes by the command's own table of names.
#ifndef QV_COMMANDS_CMDUTIL_USER_FORMAT_LIST_H
#define QV_COMMANDS_CMDUTIL_USER_FORMAT_LIST_H

// The command's lookup of one name (the word without its '%'): 0 and the
// code, -1 (code -1) for a name not in its table, -2 and the code when the
// code is among the `count` codes so far.
typedef int (*CheckUserFormatFn)(char* name, int* codes, int count, int* code);

// Reads the words at the cursor while they begin with '%', one code each
// into `codes` (room for `capacity`), and leaves the cursor on the first
// word it did not take. An unknown name prints 2512-296, a repeated one
// 2512-293; both are stored and reading goes on. A word past the capacity
// stores nothing and ends the reading. -1 after any of these, or when the
// cursor is already at the end (count 0); else 0.
int GetUserFormatList(char*** cursor, int* codes, int* count, int capacity, CheckUserFormatFn check);

#endif
