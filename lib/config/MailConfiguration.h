// Hands the mail and RAS settings of a configuration just read to the mail
// family (MailSettings): the mail program, its time limit and the RAS merge
// interpreter. Called at start-up and on every reconfiguration, after the
// read succeeded.
#ifndef QV_CONFIG_MAIL_CONFIGURATION_H
#define QV_CONFIG_MAIL_CONFIGURATION_H

class Configuration;

void applyMailConfiguration(const Configuration& config);

#endif
