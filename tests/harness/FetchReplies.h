// The job-queue daemon's answers to a starter's fetches, for a fake peer
// playing the daemon: the owner's credential (81) and the found flag with
// a file (59).
#ifndef QV_TESTS_HARNESS_FETCH_REPLIES_H
#define QV_TESTS_HARNESS_FETCH_REPLIES_H

#include <fcntl.h>

#include <string>

#include "FakePeer.h"
#include "fwork/FileDesc.h"
#include "fwork/NetFile.h"
#include "fwork/QvStream.h"
#include "job/Credential.h"

namespace qvharness {

// The credential of `name` (`uid`, `gid`, `group`) as the daemon routes it.
inline FakePeer::Reply credentialReply(const std::string& name, int uid, int gid, const std::string& group) {
    return FakePeer::Reply::custom([=](QvStream& stream, const Received&) {
        Credential* c = new Credential();
        c->userName(name.c_str());
        c->uid(uid);
        c->gid(gid);
        c->groupName(group.c_str());
        stream.routeFlag(0x25000051);
        Element* element = c;
        bool sent = stream.route(element) && stream.endofrecord(TRUE);
        Element::discard(c);
        return sent;
    });
}

// The found flag `flag` in a record of its own.
inline bool sendFetchFlag(QvStream& stream, int flag) { return stream.route(flag) && stream.endofrecord(TRUE); }

// The found flag, then the file at `path` as the daemon sends it.
inline FakePeer::Reply fileReply(const std::string& path) {
    return FakePeer::Reply::custom([path](QvStream& stream, const Received&) {
        if (!sendFetchFlag(stream, 1)) return false;
        FileDesc* fd = FileDesc::open(path.c_str(), O_RDONLY);
        bool sent = fd != nullptr;
        if (sent) {
            NetFile file(path.c_str(), fd, stream);
            sent = file.send() >= 0;
        }
        delete fd;
        return sent;
    });
}

}  // namespace qvharness

#endif
