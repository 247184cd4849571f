// The host's logging library: one shared log4cplus logger for the host and its plug-ins.
//
//   CommonLogger     a handle to the shared logger (never reconfigures it)
#ifndef KEL_HOST_LOG_COMMONLOGGER_H
#define KEL_HOST_LOG_COMMONLOGGER_H

#include <log4cplus/logger.h>

log4cplus::Logger CommonLogger();

#endif  // KEL_HOST_LOG_COMMONLOGGER_H
