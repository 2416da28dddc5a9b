// Test helpers of the object store: a scratch spool directory (ScratchDir)
// and a scan into a map.
#ifndef QV_STORE_TEST_SUPPORT_H
#define QV_STORE_TEST_SUPPORT_H

#include "support/ScratchDir.h"
#include "util/ObjectQueue.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>

typedef std::map<std::pair<int, int>, std::string> Records;   // (kind, id)

inline int collectRecord(int kind, int id, const char* data, size_t length, void* arg)
{
    Records* out = static_cast<Records*>(arg);
    // Twice the same key would be a fault of the scan.
    if (out->count(std::make_pair(kind, id)))
        return -1;
    (*out)[std::make_pair(kind, id)] = std::string(data, length);
    return 0;
}

inline int scanAll(ObjectQueue& q, Records& out)
{
    out.clear();
    return q.scanRecords(collectRecord, &out);
}

inline std::string readFile(const std::string& path)
{
    std::string out;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

#endif
