// A framework stream on a medium: an XDR record stream (RFC 5531 record
// marking) over a FileDesc (TCP or Unix socket, pipe, file) or over a datum
// in memory, or one datagram per record on a datagram socket. It carries
// what the codings of the objects on it consult: the route word, the peer's
// protocol version, the security method and the list settings. The stream
// does not own its FileDesc or datum; both must outlive it. One thread uses
// a stream at a time.
#ifndef QV_FWORK_NET_RECORD_STREAM_H
#define QV_FWORK_NET_RECORD_STREAM_H

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>

#include "fwork/NetStream.h"
#include "fwork/SecurityMethod.h"
#include "util/String.h"

class FileDesc;
class StreamMedium;

// The protocol version of this release.
const int QV_PROTOCOL_VERSION = 230;

class NetRecordStream : public NetStream {
public:
    // How a list read from the stream merges with the list it is read into.
    // A received value outside these is kept as it is.
    enum refresh_values { CLEAR_LIST = 0, UPDATE_OR_APPEND = 1, UPDATE_ONLY = 2 };
    typedef int refresh_t;

    // The machine layer's answer to "which peer does the running thread
    // serve": true with that machine's last known version, false when the
    // thread serves no machine. Installed once at start-up.
    typedef bool (*PeerVersionHook)(const NetRecordStream& stream, int& version);
    static std::atomic<PeerVersionHook> peerVersionHook;
    // The machine layer's answer to "which cluster is the peer of the
    // running thread in": "" for this cluster's machines (and no peer).
    typedef string (*PeerClusterHook)();
    static std::atomic<PeerClusterHook> peerClusterHook;

    // On a datagram socket each record is one datagram; on any other
    // descriptor (or none: not connected) an XDR record stream. Record
    // streams on a descriptor take their block sizes from
    // QV_XDR_SEND_BLOCKSIZE and QV_XDR_RECV_BLOCKSIZE and start at a record
    // boundary, ready to read the first record.
    NetRecordStream(FileDesc* fd, enum xdr_op direction);
    // A record stream in memory. Decoding reads the records in `data`;
    // encoding collects the records, and close() hands them to `data`.
    NetRecordStream(datum* data, enum xdr_op direction);
    virtual ~NetRecordStream();

    virtual int get_fd() const override;
    FileDesc* fileDesc() const { return fd; }

    // Forwarded to the FileDesc; -1 without one. The datagram calls use the
    // stream's peer address.
    ssize_t read(void* buf, size_t len);
    ssize_t write(const void* buf, size_t len);
    ssize_t send(const void* buf, size_t len);
    ssize_t recvfrom(void* buf, size_t len);
    ssize_t sendto(const void* buf, size_t len);

    // The datagram peer: where sendto goes, and the sender of the datagram
    // read last. A length of 0 means none (a connected socket).
    void peerAddress(const struct sockaddr* address, socklen_t length);
    const struct sockaddr* peerAddress() const {
        return reinterpret_cast<const struct sockaddr*>(&peer_address);
    }
    socklen_t peerAddressLength() const { return peer_length; }

    // Memory stream being encoded: ends the record and moves every byte
    // written so far into the datum (its earlier bytes are freed); the
    // stream may then write the next record. 1 on success; 0 on failure and
    // on streams of any other medium.
    int close();
    // A record stream on a descriptor has read bytes past the last record
    // it skipped: the next record may be there although a poll of the
    // descriptor shows nothing (a single-threaded loop runs it at once).
    bool inputBuffered() const;

    refresh_t refreshRoute() const { return refresh_mode; }
    void refreshRoute(refresh_t mode) { refresh_mode = mode; }
    // 0 sends 0, 2 sends the list's own value, anything else sends 1.
    int routeListLocate() const { return list_locate; }
    void routeListLocate(int value) { list_locate = value; }
    int routeListOwner() const { return list_owner; }
    void routeListOwner(int value) { list_owner = value; }

    // The route word of what is being coded (origin << 28 | destination <<
    // 24 | code), which object codings test; 0 when unset.
    int routeFlag() const { return route_word; }
    void routeFlag(int word) { route_word = word; }

    SecurityMethod securityMethod() const { return security_method; }
    void securityMethod(SecurityMethod method) { security_method = method; }

    // The peer's identity as the authentication layer found it from the
    // credential of the connection's first record, or of the datagram just
    // read (the stream's thread alone sets and reads it). Unchecked on
    // pipes, files, memory and whenever authentication is off.
    enum IdentityState { IDENTITY_UNCHECKED = 0, IDENTITY_VERIFIED, IDENTITY_REFUSED };
    IdentityState identityState() const { return identity_state; }
    void refuseIdentity() { identity_state = IDENTITY_REFUSED; }
    // Each datagram stands alone: its identity is checked afresh.
    void uncheckIdentity() { identity_state = IDENTITY_UNCHECKED; }
    void verifiedIdentity(uid_t uid, gid_t gid, const string& user) {
        identity_state = IDENTITY_VERIFIED;
        peer_uid = uid;
        peer_gid = gid;
        peer_user = user;
    }
    // Meaningful while the state is IDENTITY_VERIFIED (-1 and "" otherwise).
    uid_t peerUid() const { return identity_state == IDENTITY_VERIFIED ? peer_uid : (uid_t)-1; }
    gid_t peerGid() const { return identity_state == IDENTITY_VERIFIED ? peer_gid : (gid_t)-1; }
    // On the sending side: the connection's credential went out with its
    // first record.
    bool credentialSent() const { return credential_sent; }
    void credentialSent(bool sent) { credential_sent = sent; }
    // The verified user's name; "" without a verified identity.
    string userName() const { return identity_state == IDENTITY_VERIFIED ? peer_user : string(); }
    // The verified user is named exactly on the administrator list.
    bool isQuiverstackAdministrator() const;

    // The protocol version the stream codes for. A version the stream was
    // given wins. Otherwise a file or a pipe codes at this release's
    // version, whichever peer the running thread serves (what is stored is
    // read back at this version); a socket or memory stream takes the
    // version of the machine the running thread serves, through the hook,
    // and this release's version without a hook or a machine. -1 (unknown
    // peer) is passed on as it is.
    // The cluster of the machine the running thread serves: "" for a
    // machine of this cluster, the name of another cluster for one of its
    // hosts (admitted by the machine policy).
    string peerCluster() const;
    int peerVersion() const;
    void peerVersion(int version) {
        given_version = version;
        version_given = true;
    }
    // The lower of the peer's version and ours.
    int getCommonVersion() const;

    // The block size rule: a decimal value above 4095 (up to 16 MiB) is
    // taken, anything else (null, empty, smaller, not a number) gives 4096.
    static int blockSize(const char* value);

    virtual void setOp(enum xdr_op direction) override;

protected:
    virtual bool_t endRecord(bool_t flush) override;
    virtual bool_t nextRecord() override;

private:
    friend class StreamMedium;

    XDR handle;
    StreamMedium* medium;  // owned
    FileDesc* fd;          // not owned; null for memory and unconnected streams
    struct sockaddr_storage peer_address;
    socklen_t peer_length;
    refresh_t refresh_mode;
    int list_locate;
    int list_owner;
    int route_word;
    SecurityMethod security_method;
    int given_version;
    bool version_given;
    IdentityState identity_state = IDENTITY_UNCHECKED;
    uid_t peer_uid = (uid_t)-1;
    gid_t peer_gid = (gid_t)-1;
    string peer_user;
    bool credential_sent = false;
};

#endif
