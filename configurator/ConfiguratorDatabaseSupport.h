// The set-up of the tests of installations configured from a database: the
// schema installed in a test database, and an installation's files stored
// in it, as qvrconfig -i leaves a database. Call the helpers under
// ASSERT_NO_FATAL_FAILURE.
#ifndef QV_CONFIGURATOR_CONFIGURATOR_DATABASE_SUPPORT_H
#define QV_CONFIGURATOR_CONFIGURATOR_DATABASE_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/ConfigurationReader.h"
#include "db/ConfigDatabase.h"
#include "qvrdbapi/DBConnection.h"
#include "qvrdbapi/DBSchema.h"

inline void installSchema(const std::string& dataSource) {
    std::unique_ptr<DBConnection> connection(ConfigDatabase::openConnection(dataSource.c_str()));
    ASSERT_NE(nullptr, connection);
    ASSERT_EQ(0, DBSchema::install(*connection));
}

// The files the master file `master` names, stored in the database it names.
inline void storeInstallation(const std::string& master) {
    MasterConfigData data;
    string errors;
    ASSERT_EQ(0, data.read(master.c_str(), errors)) << errors.c_str();
    std::unique_ptr<Configuration> files = ConfigurationReader::readFiles(data, errors);
    ASSERT_TRUE(files) << errors.c_str();
    ASSERT_EQ(0, ConfigDatabase::storeConfiguration(*files, errors)) << errors.c_str();
}

#endif
