// Test helper: writes an old-format store (a dbm pair) as the previous
// release did, and the key of an object in it. Kept apart from the dbm
// header, whose `datum` is not the framework's.
#ifndef QV_STORE_OLD_SPOOL_WRITER_H
#define QV_STORE_OLD_SPOOL_WRITER_H

#include <string>
#include <utility>
#include <vector>

std::string objectKey(int kind, int id);
// `base` without ".pag"/".dir"; the entries are (key, value) pairs.
void writeOldSpool(const std::string& base, const std::vector<std::pair<std::string, std::string>>& entries);

#endif
