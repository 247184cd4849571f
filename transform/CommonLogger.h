// The host's logging library as the plug-in sees it: one shared log4cplus logger
// for the host and its plug-ins.
//
//   CommonLogger     a handle to the shared logger (never reconfigures it)
//
// The stand-in host (host/log) implements it in libkel_log.so.
#ifndef KEL_TRANSFORM_COMMONLOGGER_H
#define KEL_TRANSFORM_COMMONLOGGER_H

#include <log4cplus/logger.h>

log4cplus::Logger CommonLogger();

#endif  // KEL_TRANSFORM_COMMONLOGGER_H
