// Collectors of the words after an option: host names and plain strings.
// Each works on a cursor into a NULL-terminated word array (an option's
// list from QvGetOpt), takes words up to the first that begins with '-' or
// the end, and leaves the cursor on the first word it did not take. The
// result is a NULL-terminated malloc'd array of malloc'd copies that the
// caller owns (QvGetOpt::freelist releases it). A failed allocation prints
// 2512-010 and gives null (count 0), dropping what was collected.
#ifndef QV_COMMANDS_CMDUTIL_WORD_LISTS_H
#define QV_COMMANDS_CMDUTIL_WORD_LISTS_H

// Null when the first word is null; an empty array when it begins with
// '-'. With complete 1 each name goes through adjustHostName.
char** GetHosts(char*** cursor, int complete);
// As GetHosts with completion, and the count of names (0 first).
char** GetHosts2(char*** cursor, int* count);
// As GetHosts without completion.
char** GetStrings(char*** cursor);
char** GetStrings2(char*** cursor, int* count);

#endif
