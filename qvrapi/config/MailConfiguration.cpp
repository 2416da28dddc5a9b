/*
 * Passes the mail program, its time limit and the RAS interpreter from a configuration to the
 * static MailSettings.
 */
#include "config/MailConfiguration.h"

#include "config/Configuration.h"
#include "util/MailSettings.h"

void applyMailConfiguration(const Configuration& config) {
    MailSettings::setMailProgram(config.text("MAIL_PROGRAM").c_str());
    MailSettings::setMailTimeLimit(config.integer("MAIL_TIME_LIMIT"));
    MailSettings::setRasInterpreter(config.text("RAS_INTERPRETER").c_str());
}
