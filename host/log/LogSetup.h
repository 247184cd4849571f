// Configuration of the shared logger; only the host calls it.
//
//   kelLogConfigure   send entries to a file (or nowhere) at a threshold
//   kelLogLevelByName the log4cplus level of "debug", "error" or "off"
#ifndef KEL_HOST_LOG_LOGSETUP_H
#define KEL_HOST_LOG_LOGSETUP_H

#include <log4cplus/loglevel.h>

// level: a log4cplus level.  file: entries are appended to it, one a line, as
// "LEVEL BASENAME:LINE MESSAGE", flushed per entry; null keeps entries nowhere.
// Returns false, changing nothing, when the file cannot be opened.
bool kelLogConfigure(const char* file, log4cplus::LogLevel level);

// False for an unknown name.
bool kelLogLevelByName(const char* name, log4cplus::LogLevel* level);

#endif  // KEL_HOST_LOG_LOGSETUP_H
