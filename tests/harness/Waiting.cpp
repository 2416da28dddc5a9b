/*
 * Answers whether a TCP port is listening, and polls that answer until a deadline. The socket
 * table is consulted first and a real connection is the fallback, used only by the check without a
 * table path of its own.
 */
#include "Waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace qvharness {

namespace {

const int LISTEN_STATE = 0x0A;

// -1 when the table cannot be read, else 0 or 1.
int listedAsListening(in_addr_t wanted, int port, const char* table_path = "/proc/net/tcp") {
    FILE* table = fopen(table_path, "r");
    if (table == nullptr) return -1;
    char line[512];
    int found = 0;
    // A readable table has at least its title line, so an empty one counts as unreadable, not as
    // "nobody listens".
    if (fgets(line, sizeof(line), table) == nullptr) {  // the column titles
        fclose(table);
        return -1;
    }
    while (!found && fgets(line, sizeof(line), table) != nullptr) {
        unsigned slot, address, local_port, state;
        // "  sl  local_address rem_address   st": the address is printed as
        // the raw 32-bit value, so it compares with s_addr as it is.
        if (sscanf(line, " %u: %8X:%4X %*8X:%*4X %2X", &slot, &address, &local_port, &state) != 4)
            continue;
        // The port is printed as hex in host order, so 9616 appears as 2590 and needs no htons,
        // unlike the address, which stays in network order.
        if ((int)state == LISTEN_STATE && (int)local_port == port &&
            (address == wanted || address == INADDR_ANY))
            found = 1;
    }
    fclose(table);
    return found;
}

bool connectProbe(const struct sockaddr_in& at) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    bool open = connect(s, reinterpret_cast<const struct sockaddr*>(&at), sizeof(at)) == 0;
    close(s);
    return open;
}

}  // namespace

bool portListening(const std::string& address, int port) {
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return false;
    int listed = listedAsListening(at.sin_addr.s_addr, port);
    // Zero is a full answer too; only -1 goes on to the probe.
    if (listed >= 0) return listed == 1;
    return connectProbe(at);
}

bool waitForPort(const std::string& address, int port, int ms) {
    return waitUntil([&] { return portListening(address, port); }, ms, 10);
}

bool waitForPortIn(const std::string& table, const std::string& address, int port, int ms) {
    struct in_addr wanted = {};
    if (inet_pton(AF_INET, address.c_str(), &wanted) != 1) return false;
    // An unreadable table (-1) counts as not listening yet, so the wait goes on until the table
    // appears or time runs out.
    return waitUntil([&] { return listedAsListening(wanted.s_addr, port, table.c_str()) == 1; }, ms, 10);
}

}  // namespace qvharness
