// A preferences file years in use is large: the window's own changes and its quit never wait
// while a worker (a phone's set-up, recording the phone it knows) saves the same store.

#include "LiveQuillon.h"
#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "window/SettingsWindow.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Twenty thousand saved window states and recent items, and an older version's kept data of
// four megabytes: several megabytes of XML to read back and write.
void writeLargeStore()
{
    QVariantMap values;
    for (int i = 0; i < 20000; ++i)
        values.insert(QStringLiteral("NSWindow Frame Archive %1").arg(i),
                      QVariantList{QStringLiteral("recent item %1").arg(i), i, i % 2 == 0});
    values.insert(QStringLiteral("OlderVersionState"), QByteArray(4 << 20, 'q'));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(UserDefaults::storePath()).absolutePath()));
    QString error;
    ASSERT_TRUE(PropertyList::toFile(values, UserDefaults::storePath(), PropertyList::Format::Xml, &error))
        << qPrintable(error);
}

} // namespace

// A Wi-Fi tablet's set-up records the known device in the store (and reads the file back)
// while the person keeps changing a setting, then quits: LiveQuillon's lock check finds no wait.
TEST(LargePreferences, ChangingSettingsWhileADeviceIsRecordedNeverWaits)
{
    TestHome home;
    writeLargeStore();
    UserDefaults::standard().setBool(true, "USE_WIFI");
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    window.settings();
    QCheckBox *bursts = window.settingsWindow()->checkBox("showAllBursts");
    ASSERT_TRUE(bursts);
    ASSERT_TRUE(sim.attach("wifi-pad", "pad"));
    // The set-up saves the known tablet once it has it; the person clicks on meanwhile.
    const bool recorded = waitUntil([&] {
        bursts->click();
        QTest::qWait(5);
        return UserDefaults::standard().contains("KnownDevices");
    }, kLiveStartWaitMs); // a tablet's first set-up, beside a store rewritten at every click
    ASSERT_TRUE(recorded);
    ASSERT_TRUE(q.shown());
    EXPECT_TRUE(UserDefaults::standard().objectForKey("KnownDevices").toList().size() == 1);
    // Nothing of the old store was lost on the way.
    EXPECT_EQ(UserDefaults::standard().objectForKey("OlderVersionState").toByteArray().size(), 4 << 20);
    EXPECT_TRUE(UserDefaults::standard().contains("NSWindow Frame Archive 19999"));
}
