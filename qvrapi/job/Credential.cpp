#include "job/Credential.h"


Credential::Credential() {
    _uid = -1;
    _gid = -1;
}

Credential::~Credential() {}

int Credential::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(Credential)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(Credential, name, member, coding)
#include "sdo/fields/CredentialFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(Credential, nullptr)
