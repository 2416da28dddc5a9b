/*
 * Keeps one process-wide TransactionProcess pointer, null until install stores one, without owning
 * it.
 */
#include "fwork/TransactionProcess.h"

#include <atomic>

namespace {
std::atomic<TransactionProcess*> installed{nullptr};
}

TransactionProcess* TransactionProcess::current() { return installed.load(); }

void TransactionProcess::install(TransactionProcess* process) { installed.store(process); }
