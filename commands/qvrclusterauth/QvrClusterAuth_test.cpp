// qvrclusterauth as root on a test configuration: the material it makes
// (the key pair, the certificate over that key, the authorized-keys
// folder) with its modes, a link planted at the private key's name, a
// second run, and the command line's and the configuration's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "CommandRun.h"
#include "ConfigSegments.h"
#include "LoopbackBlock.h"
#include "TestConfiguration.h"
#include "TestTree.h"
#include "WholeFile.h"

namespace {

using qvharness::Catalogs;
using qvharness::CommandOutcome;

// Must equal, byte for byte, the pieces that the command's printShortUsage prints one after
// another, down to the missing blank before -k.
const char* const SHORT_USAGE = "Usage: qvrclusterauth { -? | -H | -v |-k }\n";

// Gives each test a published configuration with a key folder that is named but not created. The
// first test makes that folder itself, and the refusal cases check that it is still absent.
class QvrClusterAuthTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the configurator publishes as root";
        ASSERT_TRUE(tree.ok());
        keys = tree.root() + "/keys";
        config.set("SSL_KEY_DIRECTORY", keys);
        config.set("CLUSTER_NAME", "east");
        std::string why;
        // Settings reach the command through the published segments, so a later config.set has to
        // be followed by another publish.
        ASSERT_TRUE(segments.publish(&why)) << why;
    }

    // Runs the built command as host hostA, the name that the certificate's subject is checked
    // for.
    CommandOutcome run(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QV_QVRCLUSTERAUTH};
        argv.insert(argv.end(), args.begin(), args.end());
        return qvharness::runCommand(argv, qvharness::commandEnvironment(segments, "hostA", Catalogs::FOUND),
                                     tree.root());
    }

    std::string path(const char* name) const { return keys + "/" + name; }

    // Members are built in this order and destroyed in reverse: config takes block and tree, and
    // segments takes block and config, so the order of the declarations matters.
    qvharness::LoopbackBlock block{qvharness::LoopbackBlock::currentTestName()};
    qvharness::TestTree tree{"qvrclusterauth"};
    qvharness::TestConfiguration config{block, tree.root(), 1};
    qvharness::ConfigSegments segments{block, config, QV_CONFIGURATOR};
    std::string keys;
};

struct Mode {
    const char* name;
    mode_t type;
    mode_t permissions;
};

// The first PEM object of `file`, read by `read`; null when there is none.
template <typename T>
T* readPem(const std::string& file, T* (*read)(FILE*, T**, pem_password_cb*, void*)) {
    // A file that cannot be opened also gives null. The caller owns the object and frees it with
    // the function for its type.
    FILE* f = fopen(file.c_str(), "r");
    T* object = f ? read(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) fclose(f);
    return object;
}

// Whether `signer` signs a text that `verifier` verifies.
bool signsFor(EVP_PKEY* signer, EVP_PKEY* verifier) {
    const std::string text = "a job from the cluster east";
    unsigned char signature[1024];
    // Goes in as the buffer's capacity and comes back as the signature's real size, which the
    // verification needs.
    size_t length = sizeof(signature);
    EVP_MD_CTX* sign = EVP_MD_CTX_new();
    bool ok = EVP_DigestSignInit(sign, nullptr, EVP_sha256(), nullptr, signer) == 1 &&
              EVP_DigestSign(sign, signature, &length, reinterpret_cast<const unsigned char*>(text.data()),
                             text.size()) == 1;
    EVP_MD_CTX_free(sign);
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    ok = ok && EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, verifier) == 1 &&
         EVP_DigestVerify(verify, signature, length, reinterpret_cast<const unsigned char*>(text.data()),
                          text.size()) == 1;
    EVP_MD_CTX_free(verify);
    return ok;
}

// Follows one key folder through two runs: the first must replace a planted link and make the four
// entries, the second must make a new pair but leave the file in authorized_keys alone.
TEST_F(QvrClusterAuthTest, MakesTheKeyPairTheCertificateAndTheFolderWithTheirModes) {
    // A link planted at the private key's name before the first run: the
    // key replaces it and the file it pointed at keeps its bytes.
    ASSERT_EQ(0, mkdir(keys.c_str(), 0755));
    std::string target = tree.root() + "/elsewhere";
    ASSERT_TRUE(qvharness::writeWhole(target, "untouched\n"));
    ASSERT_EQ(0, symlink(target.c_str(), path("private.pem").c_str()));

    CommandOutcome first = run({"-k"});
    ASSERT_EQ(0, first.status) << first.out << first.err;
    EXPECT_EQ("", first.out);
    EXPECT_EQ("untouched\n", qvharness::readWhole(target));

    for (const Mode& m : {Mode{"private.pem", S_IFREG, 0600}, Mode{"public.pem", S_IFREG, 0644},
                          Mode{"certificate.pem", S_IFREG, 0644}, Mode{"authorized_keys", S_IFDIR, 0700}}) {
        struct stat st;
        // lstat does not follow links, so a link still standing at private.pem would fail the type
        // check.
        ASSERT_EQ(0, lstat(path(m.name).c_str(), &st)) << m.name;
        EXPECT_EQ(m.type, st.st_mode & S_IFMT) << m.name;
        // 07777 takes in the set-id and sticky bits, which must therefore be clear too.
        EXPECT_EQ(m.permissions, st.st_mode & 07777) << m.name;
        EXPECT_EQ(0u, st.st_uid) << m.name;
        EXPECT_EQ(0u, st.st_gid) << m.name;
    }

    EVP_PKEY* private_key = readPem(path("private.pem"), PEM_read_PrivateKey);
    EVP_PKEY* public_key = readPem(path("public.pem"), PEM_read_PUBKEY);
    X509* certificate = readPem(path("certificate.pem"), PEM_read_X509);
    ASSERT_NE(nullptr, private_key);
    ASSERT_NE(nullptr, public_key);
    ASSERT_NE(nullptr, certificate);
    EXPECT_EQ(3072, EVP_PKEY_get_bits(private_key));
    EXPECT_TRUE(signsFor(private_key, public_key));
    // A get0 function lends its pointer: certified belongs to certificate and is not freed on its
    // own.
    EVP_PKEY* certified = X509_get0_pubkey(certificate);
    // EVP_PKEY_eq gives 1 for equal keys and 0 or a negative value otherwise, so the result is
    // compared with 1.
    EXPECT_EQ(1, EVP_PKEY_eq(certified, public_key));
    EXPECT_EQ(1, X509_verify(certificate, certified)) << "self-signed";
    char subject[512];
    X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof(subject));
    // O is the CLUSTER_NAME from SetUp and CN the host name given in run.
    EXPECT_EQ("/O=east/CN=hostA", std::string(subject));
    int days = 0, seconds = 0;
    ASSERT_EQ(1, ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(certificate), X509_get0_notAfter(certificate)));
    // Ten years are 3650 days plus two or three leap days, so 3652 or 3653 depending on the day of
    // the run.
    EXPECT_GE(days, 3652);
    EXPECT_LE(days, 3653);

    // A second run: new keys, the trusted clusters' keys kept.
    ASSERT_TRUE(qvharness::writeWhole(path("authorized_keys") + "/west.pem", "west's key\n"));
    CommandOutcome second = run({"-k"});
    ASSERT_EQ(0, second.status) << second.out << second.err;
    EVP_PKEY* again = readPem(path("public.pem"), PEM_read_PUBKEY);
    ASSERT_NE(nullptr, again);
    // public_key was loaded before the second run, so this compares the old key in memory with the
    // new file.
    EXPECT_NE(1, EVP_PKEY_eq(again, public_key));
    EXPECT_EQ("west's key\n", qvharness::readWhole(path("authorized_keys") + "/west.pem"));
    EVP_PKEY_free(again);
    EVP_PKEY_free(private_key);
    EVP_PKEY_free(public_key);
    X509_free(certificate);
}

struct LineCase {
    const char* what;
    std::vector<std::string> args;
    bool without_setting;
    int status;
    std::string out;  // all of standard output
};

// GoogleTest finds this by argument-dependent lookup and shows a failing case by its text instead
// of dumping bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.what; }

class QvrClusterAuthLines : public QvrClusterAuthTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(QvrClusterAuthLines, AnswersTheCommandLine) {
    const LineCase& c = GetParam();
    if (c.without_setting) {
        config.set("SSL_KEY_DIRECTORY", "");
        std::string why;
        ASSERT_TRUE(segments.publish(&why)) << why;
    }
    CommandOutcome outcome = run(c.args);
    EXPECT_EQ(c.status, outcome.status) << outcome.out << outcome.err;
    EXPECT_EQ(c.out, outcome.out) << outcome.err;
    struct stat st;
    EXPECT_NE(0, lstat(keys.c_str(), &st)) << "nothing is made";
}

// "-k -k" fails because main counts the option and wants exactly one. "-x -?" ends with 0 because
// main looks for a usage request before getopt meets -x. The last case expects its message on
// standard output, since main switches the printer back before it explains the error.
INSTANTIATE_TEST_SUITE_P(
    Runs, QvrClusterAuthLines,
    ::testing::Values(LineCase{"k twice", {"-k", "-k"}, false, 1, SHORT_USAGE},
                      LineCase{"usage scan before the options", {"-x", "-?"}, false, 0, SHORT_USAGE},
                      LineCase{"no k", {}, false, 1, SHORT_USAGE},
                      LineCase{"another option", {"-k", "-x"}, false, 1, SHORT_USAGE},
                      LineCase{"no folder named",
                               {"-k"},
                               true,
                               1,
                               "qvr_cluster_auth: The SSL_KEY_DIRECTORY keyword of the configuration must name the "
                               "folder of the keys.\n"}));

}  // namespace
