// Helpers of the transaction and machine tests: a capturing default printer,
// a connected pair of record streams over a socket pair, raw bytes to compare
// with what a writer put on the wire, and per-test machine names.
#ifndef QV_TRANS_TRANS_TEST_SUPPORT_H
#define QV_TRANS_TRANS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "support/CapturePrinter.h"
#include "support/StreamPair.h"
#include "support/WireBytes.h"
#include "fwork/SecurityCredentials.h"

// The transaction tests' name for the shared capturing printer.
using TransCapture = CapturePrinter;

// A capturing default printer with the system catalog, for one scope.
class CapturedTransLog : public CapturedDefault {
public:
    explicit CapturedTransLog(DebugFlags flags) : CapturedDefault(flags, "trans_test") {}
};

// A machine name of the running test's own, so registry entries (which live
// as long as the process) never carry counts from another test.
inline std::string testMachineName(const char* suffix = "peer") {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + suffix;
    for (char& c : name)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-') c = '-';
    return name;
}

// Credential checking off for one scope, as SECURITY_METHOD = NONE turns it
// off: the transactions driven straight over a socket pair have no receiver
// to check a credential. The default (on) comes back at the end.
class CredentialsOff {
public:
    CredentialsOff() { SecurityCredentials::configure("NONE"); }
    ~CredentialsOff() { SecurityCredentials::enable(true); }
    CredentialsOff(const CredentialsOff&) = delete;
    CredentialsOff& operator=(const CredentialsOff&) = delete;
};

#endif
