#include "platform/ModuleLog.h"
#include "shell/VarnekLogger.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<void (*)(const char *)> gWriteLine{nullptr};

} // namespace

void ModuleLog::setWriter(void (*writeLine)(const char *line))
{
    gWriteLine.store(writeLine);
}

void VarnekLog(const char *format, ...)
{
    const auto writeLine = gWriteLine.load();
    if (!writeLine)
        return;
    char line[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    writeLine(line);
}
