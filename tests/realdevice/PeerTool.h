#pragma once
// Runs one of Debian's own tools for phones (libimobiledevice-utils, ifuse) as a child, with
// this process's environment: against the test device server when USBMUXD_SOCKET_ADDRESS
// names it. A tool that is missing or does not finish in time fails the test.

#include <QString>
#include <QStringList>

struct ToolRun
{
    int exitCode = -1;
    QString output; // standard output and error together
};

ToolRun runTool(const QString &program, const QStringList &arguments, int timeoutMs = 120000);
