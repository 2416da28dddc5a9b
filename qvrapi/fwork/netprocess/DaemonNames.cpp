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
const char* const starterName = "Quivr_starter";
const char* const starterName_DCE = "Quivr_starter_DCE";
const char* const StartdUnixStreamFileName = "Quivr_startd_stream";
