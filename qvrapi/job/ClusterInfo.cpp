#include "job/ClusterInfo.h"


ClusterInfo::ClusterInfo() {}

ClusterInfo::~ClusterInfo() {}

void ClusterInfo::appendScheddHistory(const string& name) { _schedd_history.insert(name); }

int ClusterInfo::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS ClusterInfo
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ClusterInfoFields.h"
#include "sdo/FieldTableDefinition.h"
