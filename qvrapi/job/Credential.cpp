/*
 * Gives a credential its starting ids, -1 meaning unknown, and its stream coding.
 */
#include "job/Credential.h"

#include "fwork/QvStream.h"

Credential::Credential() {
    _uid = -1;
    _gid = -1;
    _flags = 0;
}

Credential::~Credential() {}

GetDceProcess* Credential::startProxy(Step*) { return nullptr; }

int Credential::receiveExportedCreds(QvStream& stream) {
    stream.decode();
    int count = 0;
    if (!stream.skiprecord() || !stream.route(count)) return -1;
    // Only an empty list is accepted: a count of 0 gives 0, a count of 2 gives -1.
    return count == 0 ? 0 : -1;
}

int Credential::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS Credential
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/CredentialFields.h"
#include "sdo/FieldTableDefinition.h"
