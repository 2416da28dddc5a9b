// Test helpers of the configuration tests: a scratch folder removed after the
// test, fixture files, and a one-call read of a configuration written there.
#ifndef QV_CONFIG_CONFIG_TEST_SUPPORT_H
#define QV_CONFIG_CONFIG_TEST_SUPPORT_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "config/ConfigurationReader.h"
#include "config/MasterConfigData.h"
#include "support/ScratchDir.h"

inline std::string fixturePath(const std::string& name) {
    return std::string(QV_CONFIG_TESTDATA) + "/" + name;
}

inline std::string readFixture(const std::string& name) {
    std::ifstream in(fixturePath(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << name;
    return text.str();
}

// Writes a master file naming "Quivr_config", the configuration file and,
// when given, the stanza file "Quivr_admin" and the host map "hostmap"
// (which the configuration must name itself), then reads them.
struct ReadResult {
    std::unique_ptr<Configuration> config;
    std::string errors;
};

inline ReadResult readWritten(const ScratchDir& dir, const std::string& config,
                              const char* admin = nullptr, const char* hostmap = nullptr) {
    std::string master = dir.write("Quivr.cfg", "QuivrConfig = Quivr_config\n");
    dir.write("Quivr_config", config);
    if (admin) dir.write("Quivr_admin", admin);
    if (hostmap) dir.write("hostmap", hostmap);
    ReadResult result;
    MasterConfigData data;
    string errors;
    if (data.read(master.c_str(), errors) == 0)
        result.config = ConfigurationReader::readFiles(data, errors);
    result.errors = errors.c_str();
    return result;
}

#endif
