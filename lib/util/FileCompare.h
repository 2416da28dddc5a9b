// Whether two files hold the same bytes, as the starter checks an
// executable fetched again against the one staged before.
#ifndef QV_UTIL_FILE_COMPARE_H
#define QV_UTIL_FILE_COMPARE_H

// 0 when `path1` and `path2` have equal contents, 1 when they differ, -1
// when either cannot be opened or read. With `flag` 1 a symbolic link at
// either path is not followed (and so counts as unreadable).
int file_compare(const char* path1, const char* path2, int flag);

#endif
