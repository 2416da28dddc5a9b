// The version line the helper programs print for -v: program, release,
// build, date, system and protocol level, on standard output.
#ifndef QV_UTIL_RELEASE_BANNER_H
#define QV_UTIL_RELEASE_BANNER_H

void printReleaseBanner(const char* program, int protocol_level);

#endif
