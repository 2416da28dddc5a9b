// qvrconfig's -c words as qvr_config takes them: one "keyword=value" entry
// per assignment, so that a value may hold blanks and comparison operators.
#ifndef QV_COMMANDS_QVRCONFIG_STRINGS_CONVERT_H
#define QV_COMMANDS_QVRCONFIG_STRINGS_CONVERT_H

// A NULL-terminated malloc'd array of malloc'd entries (QvGetOpt::freelist
// releases it); null when the list is empty or refused (words before the
// first keyword, a delimiter at the start, an operator in a keyword). An
// allocation failure prints 2512-010 and ends the command with 255.
char** strings_convert(char** list, char delimiter);

#endif
