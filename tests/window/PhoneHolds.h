#pragma once
// A simulated phone's calls held by its fault file ("HeldCalls"): the tests stop the program
// between two of its steps on the phone, act (another phone chosen, an unplug, a kill), and let
// the phone go on, waiting for events rather than clocks.

#include "LiveQuillon.h"

#include <QFile>
#include <QList>
#include <QString>

namespace PhoneHolds {

// The calls of `entryPoint` whose device path matches `path` (a shell pattern, "*" crossing
// "/"), or only the `call`th of them.
struct Hold
{
    QString entryPoint;
    QString path;
    int call = 0;
};

// The phone's fault file holds `holds` (and every call waits `slowMs`), until it changes.
inline bool hold(SimDevices &sim, const QString &phone, const QList<Hold> &holds, int slowMs = 0)
{
    QString rules;
    for (const Hold &each : holds) {
        rules += QStringLiteral("<dict><key>EntryPoint</key><string>%1</string>").arg(each.entryPoint);
        if (!each.path.isEmpty())
            rules += QStringLiteral("<key>Path</key><string>%1</string>").arg(each.path.toHtmlEscaped());
        if (each.call > 0)
            rules += QStringLiteral("<key>Call</key><integer>%1</integer>").arg(each.call);
        rules += QStringLiteral("</dict>");
    }
    const QString slow = slowMs > 0 ? QStringLiteral("<key>Slow</key><dict><key>CallDelayMilliseconds</key>"
                                                     "<integer>%1</integer></dict>").arg(slowMs)
                                    : QString();
    QFile faults(sim.device(phone) + QStringLiteral("/faults.plist"));
    return faults.open(QIODevice::WriteOnly)
           && faults.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                          "<key>HeldCalls</key><array>%1</array>%2</dict></plist>")
                               .arg(rules, slow)
                               .toUtf8())
                  > 0;
}

// What the phone holds now: the entry point and the path of the call waiting ("" when none).
inline QString heldNow(const SimDevices &sim, const QString &phone)
{
    QFile marker(sim.device(phone) + QStringLiteral("/held"));
    return marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.readAll()).trimmed() : QString();
}

// Whether a call of `entryPoint` waits on the phone, within the wait.
inline bool holding(const SimDevices &sim, const QString &phone, const QString &entryPoint, int waitMs = kLiveDeviceWaitMs)
{
    return waitUntil([&] { return heldNow(sim, phone).startsWith(entryPoint); }, waitMs);
}

// The phone goes on.
inline bool letGo(const SimDevices &sim, const QString &phone)
{
    return QFile::remove(sim.device(phone) + QStringLiteral("/faults.plist"));
}

// The phone out of reach (unplugged) and back, its files kept: the marker file "away".
inline bool unplug(const SimDevices &sim, const QString &phone)
{
    QFile away(sim.device(phone) + QStringLiteral("/away"));
    return away.open(QIODevice::WriteOnly);
}
inline bool plugIn(const SimDevices &sim, const QString &phone)
{
    return QFile::remove(sim.device(phone) + QStringLiteral("/away"));
}

} // namespace PhoneHolds
