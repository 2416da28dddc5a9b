#include "job/ClusterInfo.h"


ClusterInfo::ClusterInfo() {}

ClusterInfo::~ClusterInfo() {}

void ClusterInfo::appendScheddHistory(const string& name) { _schedd_history.insert(name); }

int ClusterInfo::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

QV_FIELD_TABLE_BEGIN(ClusterInfo)
#define QV_SPEC(name, id)
#define QV_FIELD(name, id, member, coding) QV_FIELD_ENTRY(ClusterInfo, name, member, coding)
#include "sdo/fields/ClusterInfoFields.h"
#undef QV_SPEC
#undef QV_FIELD
QV_FIELD_TABLE_END(ClusterInfo, nullptr)
