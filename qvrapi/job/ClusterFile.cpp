/*
 * Codes a cluster file to and from a stream through its field table.
 */
#include "job/ClusterFile.h"

int ClusterFile::routeFastPath(QvStream& stream) { return routeEntriesFast(stream); }

#define QV_FIELDS_CLASS ClusterFile
#define QV_FIELDS_BASE nullptr
#define QV_FIELDS_FILE "sdo/fields/ClusterFileFields.h"
#include "sdo/FieldTableDefinition.h"
