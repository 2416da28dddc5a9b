// A subnet (QvAdapterHeartbeat::getSubnet's 16 bytes) as address text of
// its family, the key of its tracker; empty when it cannot be converted.
#ifndef QV_REGMGR_SUBNET_TEXT_H
#define QV_REGMGR_SUBNET_TEXT_H

#include <arpa/inet.h>

#include "fwork/SocketFamily.h"
#include "util/String.h"

inline string subnetText(const unsigned char* in, SocketFamily family) {
    char text[INET6_ADDRSTRLEN] = "";
    if (inet_ntop(family, in, text, sizeof text) == nullptr) return string();
    return string(text);
}

#endif
