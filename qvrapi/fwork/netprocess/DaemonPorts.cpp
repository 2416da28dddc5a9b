// The ports of the system's daemons and whether one of them is held on this
// machine, read from the kernel's socket tables.
#include <fcntl.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fwork/DaemonNames.h"
#include "fwork/DaemonPorts.h"
#include "fwork/HostMap.h"
#include "fwork/Machine.h"
#include "fwork/QvNetProcess.h"
#include "thread/Env.h"
#include "util/StoreFiles.h"

namespace {

// The socket tables are small; a bound keeps a strange file from growing
// the read without end.
const size_t TABLE_LIMIT = 16 * 1024 * 1024;
// The state column's value of a listening socket.
const char* const LISTENING = "0A";

// The whole of a file of the kernel through the Env's files; "" when it
// cannot be read.
std::string readTable(const char* path) {
    StoreFiles* files = Env::current().files();
    int fd = files->open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return "";
    std::string text;
    char piece[8192];
    while (text.size() < TABLE_LIMIT) {
        ssize_t n = files->read(fd, piece, sizeof(piece));
        if (n <= 0) break;
        text.append(piece, n);
    }
    files->close(fd);
    return text;
}

// The local addresses that count as this machine's: its own, each as the
// table prints it (the 32-bit words in the host's order), and the wildcard.
struct Accepted {
    std::vector<uint32_t> v4;
    std::vector<std::vector<uint32_t>> v6;
};

Accepted acceptedAddresses() {
    Accepted accepted;
    accepted.v4.push_back(0);
    accepted.v6.push_back({0, 0, 0, 0});
    Machine* self = NetProcess::localMachine();
    if (self == nullptr) return accepted;
    self->get_addr_info();
    for (const HostAddress& a : self->addresses()) {
        if (a.address.ss_family == AF_INET) {
            uint32_t word = reinterpret_cast<const sockaddr_in*>(&a.address)->sin_addr.s_addr;
            accepted.v4.push_back(word);
            // An IPv6 socket that takes IPv4 too, bound to the mapped form.
            accepted.v6.push_back({0, 0, htonl(0xffff), word});
        } else if (a.address.ss_family == AF_INET6) {
            const in6_addr& in6 = reinterpret_cast<const sockaddr_in6*>(&a.address)->sin6_addr;
            std::vector<uint32_t> words(4);
            memcpy(words.data(), in6.s6_addr, 16);
            accepted.v6.push_back(words);
        }
    }
    return accepted;
}

// "ADDRESS:PORT" of the local-address column, the address as 8 (IPv4) or 32
// (IPv6) hex digits.
bool parseLocal(const std::string& column, std::vector<uint32_t>& words, int& port) {
    size_t colon = column.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32)) return false;
    words.clear();
    for (size_t at = 0; at < colon; at += 8)
        words.push_back((uint32_t)strtoul(column.substr(at, 8).c_str(), nullptr, 16));
    port = (int)strtol(column.c_str() + colon + 1, nullptr, 16);
    return true;
}

// Adds to `ports` each port of `table` with a listener on an accepted
// address.
void listenersIn(const std::string& table, const Accepted& accepted, std::vector<int>& ports) {
    size_t at = table.find('\n');  // the heading
    while (at != std::string::npos && at + 1 < table.size()) {
        size_t end = table.find('\n', at + 1);
        std::string line = table.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        // sl local_address rem_address st ...
        std::vector<std::string> columns;
        size_t i = 0;
        while (columns.size() < 4 && i < line.size()) {
            size_t begin = line.find_first_not_of(' ', i);
            if (begin == std::string::npos) break;
            size_t stop = line.find(' ', begin);
            columns.push_back(line.substr(begin, stop == std::string::npos ? std::string::npos : stop - begin));
            i = stop == std::string::npos ? line.size() : stop;
        }
        std::vector<uint32_t> words;
        int local_port = 0;
        if (columns.size() < 4 || columns[3] != LISTENING || !parseLocal(columns[1], words, local_port)) continue;
        bool counts = false;
        if (words.size() == 1) {
            for (uint32_t a : accepted.v4) counts = counts || a == words[0];
        } else {
            for (const std::vector<uint32_t>& a : accepted.v6) counts = counts || a == words;
        }
        if (counts) ports.push_back(local_port);
    }
}

}  // namespace

void QvNetProcess::set_daemon_port_numbers() {
    // The start daemon's service has the start daemon's name.
    const DaemonPort ports[DAEMON_PORT_COUNT] = {
        {startdName, startdStreamPort()},
        {NegotiatorService, negotiatorPort()},
        {CollectorService, collectorPort()},
        {ScheddService, configuredInt("SCHEDD_STREAM_PORT", 9605)},
        {ScheddStatusService, configuredInt("SCHEDD_STATUS_PORT", 9606)},
        {MasterService, masterStreamPort()},
        {ResourceManagerService, resourceManagerPort()},
        {RegionalManagerService, regionManagerPort()},
    };
    for (int i = 0; i < DAEMON_PORT_COUNT; i++) daemon_ports[i] = ports[i];
}

std::vector<int> listeningPorts() {
    Accepted accepted = acceptedAddresses();
    std::vector<int> ports;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) listenersIn(readTable(table), accepted, ports);
    return ports;
}

int QvNetProcess::daemon_running(int port) {
    std::vector<int> ports = listeningPorts();
    return std::find(ports.begin(), ports.end(), port) != ports.end() ? 1 : 0;
}
