/*
 * Defines the names under which daemons, their services and their socket files are known. The
 * header comes first because a const at namespace scope is private to its file unless declared
 * extern before. Several constants hold equal text, such as scheddName and ScheddService, so a
 * changed name may have to be changed in more than one place.
 */
#include "fwork/DaemonNames.h"

const char* const scheddName = "Quivr_schedd";
const char* const scheddName_DCE = "Quivr_schedd_DCE";
const char* const ScheddService = "Quivr_schedd";
const char* const ScheddStatusService = "Quivr_schedd_status";
const char* const ScheddSslService = "Quivr_schedd_ssl";
const char* const NegotiatorService = "Quivr_negotiator";
const char* const CollectorService = "Quivr_negotiator_collector";
const char* const resdName = "Quivr_resource_mgr";
const char* const ResourceManagerService = "Quivr_resource_mgr";
const char* const ResourceManagerUnixStreamFileName = "Quivr_resource_mgr_stream";
const char* const regmgrName = "Quivr_region_mgr";
const char* const RegionalManagerService = "Quivr_region_mgr";
const char* const RegionalManagerUnixStreamFileName = "Quivr_region_mgr_stream";
const char* const masterName = "Quivr_master";
const char* const masterName_DCE = "Quivr_master_DCE";
const char* const MasterService = "Quivr_master";
const char* const MasterConfigService = "Quivr_master_config";
const char* const cmName = "Quivr_negotiator";
// Also serves as the service name: set_daemon_port_numbers() files the start daemon's port under
// it.
const char* const startdName = "Quivr_startd";
const char* const kbddName = "Quivr_kbdd";
const char* const kbddName_DCE = "Quivr_kbdd_DCE";
const char* const starterName = "Quivr_starter";
const char* const starterName_DCE = "Quivr_starter_DCE";
const char* const StartdUnixStreamFileName = "Quivr_startd_stream";
const char* const StartdUnixDgramFileName = "Quivr_startd_dgram";
