#include "SystemFlags.h"

#include "Defaults.h"

#include <QSysInfo>
#include <QVersionNumber>

std::atomic<bool> OS105{false}, OS106{false}, OS107{false}, OS108{false}, OS109{false},
    OS1010{false}, OS1011{false}, OS1014{false}, OS1015{false};
std::atomic<bool> HASDECRYPT{false};
std::atomic<bool> gAvoidGlyphRangeForTextContainer{false};

void setSystemFlags()
{
    for (std::atomic<bool> *flag : {&OS105, &OS106, &OS107, &OS108, &OS109, &OS1010, &OS1011, &OS1014, &OS1015})
        flag->store(true);
    HASDECRYPT.store(OS107.load());
    gAvoidGlyphRangeForTextContainer.store(preferenceBool(QStringLiteral("NOCONVERT")));
}

QString systemVersionString()
{
    // The kernel's release ("6.1.0-13-amd64") is the one version every Linux system gives.
    // Read without a regular expression: this runs before the first paint, where compiling
    // one was most of the start's log line.
    const QVersionNumber release = QVersionNumber::fromString(QSysInfo::kernelVersion());
    return QStringLiteral("%1.%2.%3").arg(release.segmentAt(0)).arg(release.segmentAt(1)).arg(release.segmentAt(2));
}
