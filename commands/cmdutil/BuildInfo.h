// What the build records for the commands' version banner: the project's
// release, the source revision ("unknown" when the build found none), the
// build's date (UTC, YYYY-MM-DD) and the system the build ran on. Written at
// every build, so the revision is the one built.
#ifndef QV_COMMANDS_CMDUTIL_BUILD_INFO_H
#define QV_COMMANDS_CMDUTIL_BUILD_INFO_H

extern const char* const QV_RELEASE;
extern const char* const QV_BUILD_ID;
extern const char* const QV_BUILD_DATE;
extern const char* const QV_BUILD_SYSTEM;

#endif
