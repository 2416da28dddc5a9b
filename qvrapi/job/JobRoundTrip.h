// Test helpers of the job model tests: a job coded on a memory stream at a
// peer version under a route word, and decoded again through the factory.
#ifndef QV_JOB_JOB_ROUND_TRIP_H
#define QV_JOB_JOB_ROUND_TRIP_H

#include "support/ObjectCoding.h"
#include "job/Job.h"

inline Bytes encodeJob(Job& j, int version, int routeWord) {
    return encoded([&](QvStream& out) {
        out.peerVersion(version);
        out.routeFlag(routeWord);
        return j.route(out) != 0;
    });
}

// Decodes bytes as a new job through the factory, with one reference ("test")
// for the caller; null on failure (anything else decoded is freed).
inline Job* decodeJob(const Bytes& bytes, int version, int routeWord) {
    DecodeStream in(bytes);
    (*in).peerVersion(version);
    (*in).routeFlag(routeWord);
    Element* e = nullptr;
    if (!Element::route_decode(*in, e)) return nullptr;
    Job* j = dynamic_cast<Job*>(e);
    if (j == nullptr) {
        Element::discard(e);
        return nullptr;
    }
    j->get_ref("test");
    return j;
}

#endif
