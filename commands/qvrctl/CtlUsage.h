// qvrctl's usage texts: the short one always, the long one unless -q.
#ifndef QV_COMMANDS_QVRCTL_CTL_USAGE_H
#define QV_COMMANDS_QVRCTL_CTL_USAGE_H

void printShortUsage();
void printLongUsage();
// The usage, then the command's end with `rc`.
[[noreturn]] void shortUsageExit(int rc);
[[noreturn]] void longUsageExit(int rc);

// Set by -q: success lines and the long usage are not printed.
extern int silent;

#endif
