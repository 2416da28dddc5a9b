// The opening both step requests to a start daemon share: the step id
// alone in the first record, then one int back.
#ifndef QV_QVRAPI_API_SPAWN_STEP_REQUEST_H
#define QV_QVRAPI_API_SPAWN_STEP_REQUEST_H

#include "util/String.h"

class QvStream;

// Sends `step_id` and reads the answer; false when either failed.
bool askForStep(QvStream& stream, string& step_id, int& answer);

#endif
