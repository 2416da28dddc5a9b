// The check of a command line's characters before anything reads it: the
// message system passes on 7-bit ASCII only.
#ifndef QV_COMMANDS_CMDUTIL_COMMAND_LINE_CHECK_H
#define QV_COMMANDS_CMDUTIL_COMMAND_LINE_CHECK_H

// argv[0] to argv[argc - 1] through nls_verify_string, in order: 0 when
// every argument passes, else the first non-zero verdict. The caller prints
// 2512-297.
int NLS_CommandLineCheck(int argc, char** argv, char* program);

#endif
