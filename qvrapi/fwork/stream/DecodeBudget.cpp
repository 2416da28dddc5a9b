/*
 * Charges decoded bytes against this object's own limit and a process-wide one, where a limit of 0
 * means unbounded; release gives the shared bytes back and forgets the refusal.
 */
#include "fwork/DecodeBudget.h"

std::atomic<size_t> DecodeBudget::process_limit{0};
std::atomic<size_t> DecodeBudget::process_charged{0};

bool DecodeBudget::charge(size_t length) {
    if (!counted) return true;
    const char* passed = nullptr;
    if (limit > 0 && (length > limit || charged > limit - length)) {
        passed = "the bytes one transaction may decode (MAX_INBOUND_TRANSACTION_BYTES)";
    } else {
        size_t bound = process_limit;
        // Added before the test, so threads charging at once see each other's bytes. With bound
        // 100 and before 60, length 50 fails as 60 > 50.
        size_t before = process_charged.fetch_add(length);
        if (bound > 0 && (length > bound || before > bound - length)) {
            process_charged.fetch_sub(length);
            passed = "the bytes all connections together may decode (MAX_INBOUND_BYTES)";
        }
    }
    if (passed == nullptr) {
        charged += length;
        return true;
    }
    if (refused_budget == nullptr) {
        refused_budget = passed;
        refused_length = length;
    }
    return false;
}

void DecodeBudget::release() {
    if (charged > 0) process_charged.fetch_sub(charged);
    charged = 0;
    refused_budget = nullptr;
    refused_length = 0;
}
