// qv_tls_bench: what TLS between clusters costs on loopback. Connections per
// second, each a handshake with both keys checked, one acknowledged
// transaction and the end of transmission (TLS close included), beside
// plain connect-exchange-close of the same transaction; then 256 MiB
// through a TLS session beside the same bytes over plain TCP, in MB/s.
// Prints every figure and the ratios; run as root it moves into a network
// namespace of its own first. A measurement, not a test.
//
//   qv_tls_bench [seconds per connection measure, default 2]
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "ClusterKeyFiles.h"
#include "fwork/FileDesc.h"
#include "fwork/Machine.h"
#include "fwork/QvSocket.h"
#include "fwork/QvStream.h"
#include "fwork/SecurityMachinePolicy.h"
#include "fwork/SslFileDesc.h"
#include "fwork/SslSecurity.h"
#include "fwork/TransactionHeader.h"
#include "support/PrivateNetwork.h"

namespace {

// A steady clock does not jump when the system time is set, so the intervals stay true.
typedef std::chrono::steady_clock Clock;
// 268435456 bytes, which is exactly 4096 chunks of 65536, so the writing loop in copyMBs ends on
// the full count.
const size_t COPY_BYTES = 256u << 20;
const size_t CHUNK = 64u << 10;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QvSocket* listening(int& port) {
    QvSocket* s = new QvSocket(AF_INET, SOCK_STREAM);
    struct sockaddr_storage at;
    socklen_t length;
    // Port 0 lets the kernel choose a free port, which is read back after bind and given to the
    // clients.
    QvSocket::inetAddress("127.0.0.1", 0, &at, &length);
    if (s->bind(reinterpret_cast<struct sockaddr*>(&at), length) != 0 || s->listen(128) != 0) {
        perror("listen");
        exit(1);
    }
    port = s->localPort();
    return s;
}

// The caller deletes the socket. A failure ends the program, since a measure with missing
// connections would mean nothing.
QvSocket* connected(int port) {
    QvSocket* s = new QvSocket(AF_INET, SOCK_STREAM);
    struct sockaddr_storage at;
    socklen_t length;
    QvSocket::inetAddress("127.0.0.1", port, &at, &length);
    if (s->connect(reinterpret_cast<struct sockaddr*>(&at), length) != 0) {
        perror("connect");
        exit(1);
    }
    return s;
}

// One ping on `fd` and the end of transmission, as a queue sends them.
bool clientExchange(FileDesc* fd, bool tls) {
    // The stream starts out writing; decode() and encode() turn it round between the records of
    // the exchange.
    QvStream stream(fd, XDR_ENCODE);
    TransactionHeader header(1, "bench");
    int value = 7;
    if (!header.encode(stream) || !stream.route(value) || !stream.endofrecord(TRUE)) return false;
    stream.decode();
    int ack = 0;
    // The server answers with the value plus one, so 7 must come back as 8. skiprecord moves past
    // the rest of the record before the stream is turned to writing.
    if (!stream.route(ack) || !stream.skiprecord() || ack != 8) return false;
    stream.encode();
    TransactionHeader eot(0, "bench");
    if (!eot.encode(stream) || !stream.endofrecord(TRUE)) return false;
    // The cast holds because the caller passes `tls` as true only when `fd` is an SslFileDesc. The
    // close is part of what is measured.
    if (tls) static_cast<SslFileDesc*>(fd)->sslShutdown();
    return true;
}

// The listener's side of it: the ping answered, the end read.
bool serverExchange(FileDesc* fd) {
    QvStream stream(fd, XDR_DECODE);
    TransactionHeader header;
    int value = 0;
    if (header.decode(stream) != TransactionHeader::HEADER_OK || !stream.route(value) || !stream.skiprecord())
        return false;
    stream.encode();
    int ack = value + 1;
    if (!stream.route(ack) || !stream.endofrecord(TRUE)) return false;
    stream.decode();
    TransactionHeader eot;
    // The exchange counts only when the client's closing header arrives as well.
    return eot.decode(stream) == TransactionHeader::HEADER_OK && eot.isEndOfTransmission();
}

// A null `security` measures plain TCP with the same loop. The client makes one connection at a
// time, so the rate is that of sequential connections, not of a loaded server.
double connectionsPerSecond(SslSecurity* security, Machine* peer, double seconds) {
    int port = 0;
    QvSocket* server = listening(port);
    bool stop = false;
    long served = 0;
    std::thread serving([&] {
        for (;;) {
            struct sockaddr_storage from;
            socklen_t length = sizeof(from);
            QvSocket* s = server->accept(&from, &length);
            if (s == nullptr || stop) {
                delete s;
                break;
            }
            SslFileDesc* tls = security ? security->acceptPeer(*s, peer, reinterpret_cast<struct sockaddr*>(&from), 10)
                                        : nullptr;
            // After a refused handshake nothing is exchanged: the sockets are dropped and the loop
            // accepts the next one.
            if (!security || tls) served += serverExchange(tls ? tls : s->fileDesc()) ? 1 : 0;
            // The session goes before the socket, whose descriptor it uses but does not close.
            delete tls;
            delete s;
        }
    });
    long made = 0;
    Clock::time_point start = Clock::now();
    while (secondsSince(start) < seconds) {
        QvSocket* s = connected(port);
        SslFileDesc* tls = security ? security->connectPeer(*s, "bench", 10) : nullptr;
        if (security && !tls) {
            fprintf(stderr, "the TLS connection failed\n");
            exit(1);
        }
        // Only exchanges completed on this side are counted.
        if (clientExchange(tls ? tls : s->fileDesc(), tls != nullptr)) made++;
        delete tls;
        delete s;
    }
    // Divides by the time really taken, as the last connection may run past `seconds`. It is read
    // before the closing connection below, which is therefore not timed.
    double rate = made / secondsSince(start);
    // The thread sits in accept, so after `stop` is set one more connection is made to bring it
    // back; without that, join would not return.
    stop = true;
    delete connected(port);
    serving.join();
    delete server;
    return rate;
}

double copyMBs(SslSecurity* security, Machine* peer) {
    int port = 0;
    QvSocket* server = listening(port);
    size_t received = 0;
    std::thread serving([&] {
        struct sockaddr_storage from;
        socklen_t length = sizeof(from);
        QvSocket* s = server->accept(&from, &length);
        SslFileDesc* tls =
            security ? security->acceptPeer(*s, peer, reinterpret_cast<struct sockaddr*>(&from), 10) : nullptr;
        FileDesc* fd = tls ? tls : s->fileDesc();
        std::string buffer(CHUNK, '\0');
        for (;;) {
            ssize_t n = fd->read(&buffer[0], buffer.size());
            // The end of the stream, or an error; a shortfall shows in the total checked at the
            // end.
            if (n <= 0) break;
            received += (size_t)n;
        }
        delete tls;
        delete s;
    });
    QvSocket* s = connected(port);
    SslFileDesc* tls = security ? security->connectPeer(*s, "bench", 10) : nullptr;
    FileDesc* fd = tls ? tls : s->fileDesc();
    std::string chunk(CHUNK, 'x');
    // Started after the connection and handshake, so this measure covers the transfer and not the
    // set-up.
    Clock::time_point start = Clock::now();
    for (size_t sent = 0; sent < COPY_BYTES; sent += CHUNK) fd->write(chunk.data(), chunk.size());
    // The close notice must go out while the socket can still send. Ending the socket then lets
    // the reader's loop finish.
    if (tls) tls->sslShutdown();
    s->shutdownBoth();
    // Waiting for the reader makes the time include the arrival of the last byte, and makes
    // `received` final before it is read.
    serving.join();
    // MB here means 1000000 bytes: the whole copy in 2 seconds would give about 134 MB/s.
    double rate = received / 1e6 / secondsSince(start);
    delete tls;
    delete s;
    delete server;
    if (received != COPY_BYTES) fprintf(stderr, "only %zu of %zu bytes arrived\n", received, COPY_BYTES);
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 2.0;
    // atof gives 0 for text that is no number, so such an argument falls back to the default, as a
    // negative one does.
    if (seconds <= 0) seconds = 2.0;
    bool isolated = privateNetwork();
    // An array, not a pointer to a literal: mkdtemp writes the chosen name over the X's.
    char folder[] = "/tmp/qv_tls_bench.XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        perror("mkdtemp");
        return 1;
    }
    std::string keys = std::string(folder) + "/keys", why;
    // The one cluster trusts its own key: both ends show it.
    std::ifstream in;
    std::stringstream public_key;
    bool made = clusterkeys::makeClusterKeys(keys, "bench", "bench", why);
    if (made) {
        in.open(keys + "/public.pem");
        public_key << in.rdbuf();
        // The file's name without ".pem" is the cluster that readKeys files the key under. Mode
        // 0644 is accepted there, since only the private key has to be closed to others.
        made = clusterkeys::replaceFile(keys + "/authorized_keys/bench.pem", public_key.str(), 0644, why);
    }
    if (!made) {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    // Places the host "benchpeer" in cluster "bench". acceptPeer looks the cluster up by this
    // machine, and connectPeer is given the same name, so both ends check against bench.pem.
    SecurityMachinePolicy::installClusterHosts({{"benchpeer", "bench"}});
    Machine* peer = Machine::get_machine("benchpeer");
    // One object plays both ends, with its server context in the thread and its client context in
    // the main loop.
    SslSecurity security(keys);
    if (security.initializeSsl("", "") != 0 || security.readKeys({"bench"}) != 0) {
        fprintf(stderr, "the TLS set-up failed\n");
        return 1;
    }
    printf("qv_tls_bench%s, %.1f s per connection measure\n", isolated ? " (own network namespace)" : "", seconds);
    double plain = connectionsPerSecond(nullptr, peer, seconds);
    double tls = connectionsPerSecond(&security, peer, seconds);
    printf("plain connect+ping+end:        %10.0f connections/s\n", plain);
    printf("TLS handshake+ping+end+close:  %10.0f connections/s  (%.3f of plain)\n", tls, tls / plain);
    double plain_copy = copyMBs(nullptr, peer);
    double tls_copy = copyMBs(&security, peer);
    printf("plain TCP copy of 256 MiB:     %10.0f MB/s\n", plain_copy);
    printf("TLS copy of 256 MiB:           %10.0f MB/s  (%.3f of plain)\n", tls_copy, tls_copy / plain_copy);
    // Files go first and then the directories from the inside out, as rmdir removes only empty
    // ones.
    for (const char* file : {"authorized_keys/bench.pem", "private.pem", "public.pem", "certificate.pem"})
        unlink((keys + "/" + file).c_str());
    rmdir((keys + "/authorized_keys").c_str());
    rmdir(keys.c_str());
    rmdir(folder);
    return 0;
}
