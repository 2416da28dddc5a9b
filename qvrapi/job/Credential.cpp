#include "job/Credential.h"

#include "JobRecordCoding.h"

Credential::Credential() {
    _uid = -1;
    _gid = -1;
}

Credential::~Credential() {}

int Credential::encode(QvStream& stream) { return encodeJobRecord(*this, stream, __PRETTY_FUNCTION__); }
int Credential::routeFastPath(QvStream& stream) { return routeJobRecordFast(*this, stream); }

QV_FIELD_TABLE_BEGIN(Credential)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(Credential, name, member, coding)
#include "sdo/fields/CredentialFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(Credential, nullptr)
