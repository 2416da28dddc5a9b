/*
 * Puts one set of stream calls in front of a medium chosen at construction, for a descriptor or
 * for a datum. Record operations go to the medium together with the XDR handle, while the plain
 * and datagram I/O calls go straight to the descriptor and return -1 without one. recvfrom and
 * peerAddress fill the address that sendto uses, so an answer goes to the sender read last. The
 * peer's version comes from a given value, the kind of medium or a hook, in that order.
 */
#include "fwork/NetRecordStream.h"

#include <cstring>

#include "StreamMedium.h"
#include "fwork/FileDesc.h"
#include "util/TextFunctions.h"

// Shared by all streams and atomic, so a hook can be installed while other threads ask for it;
// null means none.
std::atomic<NetRecordStream::PeerVersionHook> NetRecordStream::peerVersionHook{nullptr};
std::atomic<NetRecordStream::PeerClusterHook> NetRecordStream::peerClusterHook{nullptr};

namespace {
const int DEFAULT_BLOCK = 4096;
// A larger block would only be a typing error in the environment; xdrrec
// cannot report a failed allocation, so sizes are kept sane here.
const int LARGEST_BLOCK = 16 * 1024 * 1024;
}  // namespace

NetRecordStream::NetRecordStream(FileDesc* fd, enum xdr_op direction)
    : handle(), medium(nullptr), fd(fd), peer_address(), peer_length(0),
      refresh_mode(UPDATE_OR_APPEND), list_locate(2), list_owner(2), route_word(0),
      security_method(SEC_NOT_SET), given_version(QV_PROTOCOL_VERSION), version_given(false) {
    // Made in the body, after the initializers, because the medium is handed this object and may
    // rely on its members being set.
    medium = StreamMedium::forFileDesc(*this, fd, direction);
}

NetRecordStream::NetRecordStream(datum* data, enum xdr_op direction)
    : handle(), medium(nullptr), fd(nullptr), peer_address(), peer_length(0),
      refresh_mode(UPDATE_OR_APPEND), list_locate(2), list_owner(2), route_word(0),
      security_method(SEC_NOT_SET), given_version(QV_PROTOCOL_VERSION), version_given(false) {
    medium = StreamMedium::forDatum(*this, data, direction);
}

NetRecordStream::~NetRecordStream() {
    // The handle's buffers refer to the medium: destroy them first.
    if (stream != nullptr && stream->x_ops != nullptr && stream->x_ops->x_destroy != nullptr)
        XDR_DESTROY(stream);
    stream = nullptr;
    // Only the medium is deleted; the descriptor stays with whoever passed it in.
    delete medium;
}

int NetRecordStream::get_fd() const { return fd ? fd->fd() : -1; }

ssize_t NetRecordStream::read(void* buf, size_t len) { return fd ? fd->read(buf, len) : -1; }

ssize_t NetRecordStream::write(const void* buf, size_t len) {
    return fd ? fd->write(buf, len) : -1;
}

ssize_t NetRecordStream::send(const void* buf, size_t len) {
    return fd ? fd->send(buf, len, 0) : -1;
}

ssize_t NetRecordStream::recvfrom(void* buf, size_t len) {
    if (fd == nullptr) return -1;
    // Going in, this tells the call how much room there is; on success it comes back as the length
    // of the sender's address.
    peer_length = sizeof(peer_address);
    return fd->recvfrom(buf, len, 0, reinterpret_cast<struct sockaddr*>(&peer_address),
                        &peer_length);
}

ssize_t NetRecordStream::sendto(const void* buf, size_t len) {
    if (fd == nullptr) return -1;
    // With no peer address the call gets null and length 0, which leaves a connected socket to use
    // its own peer.
    return fd->sendto(buf, len, 0,
                      peer_length ? reinterpret_cast<const struct sockaddr*>(&peer_address)
                                  : nullptr,
                      peer_length);
}

void NetRecordStream::peerAddress(const struct sockaddr* address, socklen_t length) {
    // An address that does not fit is dropped whole, not cut, and any earlier one is forgotten
    // with it.
    if (address == nullptr || length == 0 || length > sizeof(peer_address)) {
        peer_length = 0;
        return;
    }
    memcpy(&peer_address, address, length);
    peer_length = length;
}

bool NetRecordStream::inputBuffered() const { return medium != nullptr && medium->inputBuffered(); }

int NetRecordStream::close() { return stream && medium ? medium->close(stream) : 0; }

void NetRecordStream::setOp(enum xdr_op direction) {
    if (stream && medium) medium->setOp(stream, direction);
}

bool_t NetRecordStream::endRecord(bool_t flush) { return medium->endRecord(stream, flush); }

bool_t NetRecordStream::nextRecord() { return medium->nextRecord(stream); }

string NetRecordStream::peerCluster() const {
    // Loaded once, so the pointer tested is the one called even if the hook is replaced in
    // between. peerVersion does the same.
    PeerClusterHook hook = peerClusterHook.load();
    return hook ? hook() : string();
}

int NetRecordStream::peerVersion() const {
    if (version_given) return given_version;
    if (medium && medium->kind == StreamMedium::FILE_MEDIUM) return QV_PROTOCOL_VERSION;
    PeerVersionHook hook = peerVersionHook.load();
    int version;
    // version has no value until the hook returns true, so it must not be used otherwise.
    if (hook && hook(*this, version)) return version;
    return QV_PROTOCOL_VERSION;
}

int NetRecordStream::getCommonVersion() const {
    int peer = peerVersion();
    // The lower of the two: with this side at 230, a peer at 150 gives 150 and one at 240 gives
    // 230. A negative version from the hook passes through unchanged.
    return peer < QV_PROTOCOL_VERSION ? peer : QV_PROTOCOL_VERSION;
}

int NetRecordStream::blockSize(const char* value) {
    int size;
    if (value == nullptr || atoi32x(value, &size) != 0) return DEFAULT_BLOCK;
    // Negative sizes end up here too, so -8192 gives 4096.
    if (size <= 4095) return DEFAULT_BLOCK;
    // Large values are capped, not refused: 1073741824 becomes 16777216.
    return size > LARGEST_BLOCK ? LARGEST_BLOCK : size;
}
