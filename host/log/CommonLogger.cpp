// The stand-in host's logging library, libkel_log.so.
//
//   CommonLogger       the shared logger (declared in transform/CommonLogger.h)
//   kelLogConfigure    its file and threshold (LogSetup.h; only the host calls it)
//   kelLogLevelByName  the log4cplus level of "debug", "error" or "off"
//   Shared             the logger, set up on its first use
//
// Notes:
//   1. The first use sets the logger up once: no entries kept (a null appender),
//      threshold ERROR, no inheritance from the root logger.  CommonLogger never
//      changes it; kelLogConfigure replaces its appender and threshold.
//   2. Entries are "LEVEL BASENAME:LINE MESSAGE", flushed one by one.
#include "transform/CommonLogger.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include <log4cplus/appender.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/nullappender.h>

#include "host/log/LogSetup.h"

namespace {

const char kLoggerName[] = "kel";

// The first handle sets the logger up once: no entries kept, threshold ERROR, and
// no inheritance from the root logger.
log4cplus::Logger& Shared() {
  static log4cplus::Logger logger = [] {
    log4cplus::Logger l = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(kLoggerName));
    l.setAdditivity(false);
    l.removeAllAppenders();
    l.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    l.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    return l;
  }();
  return logger;
}

}  // namespace

log4cplus::Logger CommonLogger() {
  return Shared();
}

bool kelLogConfigure(const char* file, log4cplus::LogLevel level) {
  log4cplus::SharedAppenderPtr appender;
  if (file != nullptr) {
    // Open it ourselves first: the file appender only reports a failure on its
    // own error stream.
    std::FILE* probe = std::fopen(file, "a");
    if (probe == nullptr) return false;
    std::fclose(probe);
    appender = new log4cplus::FileAppender(LOG4CPLUS_TEXT(file), std::ios_base::app,
                                           /*immediateFlush=*/true);
    appender->setLayout(
        std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout("%p %b:%L %m%n")));
  } else {
    appender = new log4cplus::NullAppender();
  }
  log4cplus::Logger logger = Shared();
  logger.removeAllAppenders();
  logger.addAppender(appender);
  logger.setLogLevel(level);
  return true;
}

bool kelLogLevelByName(const char* name, log4cplus::LogLevel* level) {
  if (std::strcmp(name, "debug") == 0) {
    *level = log4cplus::DEBUG_LOG_LEVEL;
  } else if (std::strcmp(name, "error") == 0) {
    *level = log4cplus::ERROR_LOG_LEVEL;
  } else if (std::strcmp(name, "off") == 0) {
    *level = log4cplus::OFF_LOG_LEVEL;
  } else {
    return false;
  }
  return true;
}
