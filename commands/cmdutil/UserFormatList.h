// The category lists of the -f and -r options of the listing commands: the
// '%' words after the option, each looked up by the command's own check.
#ifndef QV_COMMANDS_CMDUTIL_USER_FORMAT_LIST_H
#define QV_COMMANDS_CMDUTIL_USER_FORMAT_LIST_H

// A command's lookup of one key (the word without its '%'): 0 and its code;
// -1 and code -1 for a key it does not know; -2 and the code when the code
// is among the `count` codes collected so far.
typedef int (*CheckUserFormatFunction)(char* key, int* codes, int count, int* code);

// Collects the codes of the words from *cursor on that begin with '%' into
// `codes` (room for `capacity`), *count growing by one for each word kept;
// the cursor is left on the first word that does not begin with '%'.
// An unknown key prints 2512-296 (16/89) and a duplicate 2512-293 (16/86)
// and collecting goes on; a word past the capacity is not kept. 0, or -1
// after any of these, or with no word at all (count 0, no message).
int GetUserFormatList(char*** cursor, int* codes, int* count, int capacity, CheckUserFormatFunction check);

#endif
