#include "SerialMgr.h"

#include "util/NotImplemented.h"

void SerialMgr::sendStartupMail() { notImplemented("SerialMgr::sendStartupMail"); }
void SerialMgr::initMasterTask() { notImplemented("SerialMgr::initMasterTask"); }
void SerialMgr::updateTaskPids(int*, int) { notImplemented("SerialMgr::updateTaskPids"); }
void SerialMgr::terminateTasks(int) { notImplemented("SerialMgr::terminateTasks"); }
void SerialMgr::setCkptVars() { notImplemented("SerialMgr::setCkptVars"); }
