/*
 * Codes the header that opens a transaction's record: route word, version, host name and
 * credential, the last two each preceded by their length. encode and decode must keep the same
 * field order. encode leaves the record open, so the body follows in it. decode returns
 * HEADER_FAILED when bytes cannot be read and HEADER_BAD when a value breaks a rule.
 */
#include "fwork/TransactionHeader.h"

#include "fwork/Machine.h"
#include "fwork/QvStream.h"
#include "fwork/RouteWord.h"

namespace {

// The name is for logs: printable ASCII only, so a peer cannot write
// line breaks or terminal controls into them.
bool printableName(const char* text, u_int length) {
    for (u_int i = 0; i < length; i++) {
        // As a plain char, a byte above 0x7f could be negative; unsigned keeps the range test the
        // same on every platform.
        unsigned char c = (unsigned char)text[i];
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

}  // namespace

int TransactionHeader::encode(QvStream& stream) const {
    // Tested before anything is written, so an oversized field leaves no partial header in the
    // stream.
    if (host_name.length() > MAX_HOST_NAME || credential.size() > MAX_CREDENTIAL) return 0;
    stream.encode();
    XDR* xdrs = stream.stream;
    if (xdrs == nullptr) return 0;
    stream.routeFlag(route_word);

    u_int word = (u_int)route_word;
    int sender_version = version;
    u_int name_length = (u_int)host_name.length();
    u_int credential_length = (u_int)credential.size();
    if (!xdr_u_int(xdrs, &word)) return 0;
    if (!xdr_int(xdrs, &sender_version)) return 0;
    if (!xdr_u_int(xdrs, &name_length)) return 0;
    if (!xdr_opaque(xdrs, const_cast<char*>(host_name.c_str()), name_length)) return 0;
    if (!xdr_u_int(xdrs, &credential_length)) return 0;
    // data() of an empty vector may be null, so a zero-length credential gets a valid address
    // instead.
    char none = 0;
    char* bytes = credential_length ? (char*)credential.data() : &none;
    if (!xdr_opaque(xdrs, bytes, credential_length)) return 0;
    return 1;
}

int TransactionHeader::decode(QvStream& stream) {
    stream.decode();
    XDR* xdrs = stream.stream;
    if (xdrs == nullptr) return HEADER_FAILED;

    u_int word;
    int sender_version;
    u_int name_length;
    if (!xdr_u_int(xdrs, &word)) return HEADER_FAILED;
    if (!xdr_int(xdrs, &sender_version)) return HEADER_FAILED;
    if (sender_version < 0) return HEADER_BAD;
    if (!xdr_u_int(xdrs, &name_length)) return HEADER_FAILED;
    // Must come before the read: the buffer holds MAX_HOST_NAME bytes and the terminator.
    if (name_length > MAX_HOST_NAME) return HEADER_BAD;
    char name[MAX_HOST_NAME + 1];
    if (name_length > 0 && !xdr_opaque(xdrs, name, name_length)) return HEADER_FAILED;
    name[name_length] = '\0';
    if (!printableName(name, name_length)) return HEADER_BAD;

    u_int credential_length;
    if (!xdr_u_int(xdrs, &credential_length)) return HEADER_FAILED;
    // Checked before the vector is sized, so a length such as 0x7fffffff never becomes an
    // allocation.
    if (credential_length > MAX_CREDENTIAL) return HEADER_BAD;
    std::vector<unsigned char> received(credential_length);
    if (credential_length > 0 && !xdr_opaque(xdrs, (char*)received.data(), credential_length))
        return HEADER_FAILED;

    // The members change only from here on, when every field has been read and accepted.
    route_word = (int)word;
    version = sender_version;
    host_name = name;
    credential.swap(received);
    stream.routeFlag(route_word);
    return HEADER_OK;
}

bool TransactionHeader::isEndOfTransmission() const { return routeCode(route_word) == 0; }

void TransactionHeader::recordSender(Machine* machine) const {
    if (machine != nullptr) machine->setLastKnownVersion(version);
}
