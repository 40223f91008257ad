// What the window says, as a person reads it: a backup password that did not unlock is
// told as the sheet comes back; a phone that paired is listed by its name; the notice about
// Apps mode goes with the mode.

#include "LiveQuillon.h"
#include "backup/ui/BackupPasswordSheet.h"
#include "platform/PropertyList.h"
#include "window/FRInfoPanel.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// A phone whose backups are encrypted with `password`.
bool attachEncryptedPhone(SimDevices &sim, const QString &password)
{
    return sim.attach("usb-phone", "phone", {}, {}, [&](const QString &staging) {
        QFile plist(staging + "/device.plist");
        if (!plist.open(QIODevice::ReadOnly))
            return false;
        QVariantMap settings = PropertyList::fromData(plist.readAll()).value_or(QVariant()).toMap();
        plist.close();
        settings.insert("BackupPassword", password);
        settings.insert("BackupPasswordIterations", 10);
        return plist.open(QIODevice::WriteOnly | QIODevice::Truncate)
               && plist.write(PropertyList::toData(settings, PropertyList::Format::Xml)) > 0;
    });
}

QStringList deviceItems(FRWindow &window)
{
    QStringList titles;
    for (QAction *item : window.devicesSubmenu()->actions())
        titles << item->text();
    return titles;
}

} // namespace

TEST(Words, AWrongBackupPasswordBringsTheSheetBackSayingSo)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    deviceTimings().passwordPollMs = 10;
    FRWindow &window = *q.window;
    ASSERT_TRUE(attachEncryptedPhone(sim, "correct horse"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));

    auto *sheet = window.findChild<BackupPasswordSheet *>();
    ASSERT_TRUE(sheet);
    const auto shown = [&] { return sheet->passwordSheet() && sheet->passwordSheet()->isVisible(); };
    const auto topText = [&] {
        auto *label = sheet->passwordSheet()->findChild<QLabel *>("passwordTopText");
        return label ? label->text() : QString();
    };
    ASSERT_TRUE(waitUntil(shown, kLiveDeviceWaitMs));
    EXPECT_EQ(topText(), "Enter the password used for encrypted backups.");
    sheet->passwordField()->setText("wrong horse");
    sheet->passwordOK()->click();

    ASSERT_TRUE(waitUntil([&] { return !shown(); }, kLiveDeviceWaitMs));
    ASSERT_TRUE(waitUntil(shown, kLiveDeviceWaitMs));
    EXPECT_EQ(topText(), "The password you entered is not the one this backup was encrypted with. Enter the "
                         "password used for encrypted backups.");
    EXPECT_TRUE(sheet->passwordField()->text().isEmpty());
    sheet->passwordField()->setText("correct horse");
    sheet->passwordOK()->click();
    EXPECT_TRUE(waitUntil([&] { return !shown() && !sheet->promptingForPassword(); }, kLiveDeviceWaitMs));
    EXPECT_TRUE(waitUntil([&] { return window.attachedSheets().isEmpty(); }, kLiveDeviceWaitMs));
    EXPECT_FALSE(shown());
}

// A phone not yet paired is listed as "Unpaired Device" until it pairs as it is connected;
// from then on the Connected Devices menu names it, checked as the current device.
TEST(Words, APhoneThatPairedIsListedByItsName)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone", [](QByteArray &plist) {
        plist.replace("<key>Paired</key>\n\t<true/>", "<key>Paired</key>\n\t<false/>");
    }));
    ASSERT_TRUE(q.shown());
    EXPECT_TRUE(q.statusBecomes("Test iPhone Connected via USB")) << qPrintable(window.statusText());
    EXPECT_TRUE(waitUntil([&] { return deviceItems(window) == QStringList{"Test iPhone"}; }, kLiveDeviceWaitMs))
        << deviceItems(window).join(", ").toStdString();
    ASSERT_FALSE(window.devicesSubmenu()->actions().isEmpty());
    EXPECT_TRUE(window.devicesSubmenu()->actions().first()->isChecked());
}

// The one-time notice about Apps mode speaks of that mode: choosing another mode closes it.
TEST(Words, TheAppsModeNoticeGoesWhenTheModeIsLeft)
{
    TestHome home;
    SimDevices sim;
    UserDefaults::standard().setBool(false, QStringLiteral("FIRST_APPS_MODE"));
    LiveQuillon q;
    FRWindow &window = *q.window;
    ASSERT_TRUE(sim.attach("usb-phone", "phone"));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    const auto notice = [&]() -> FRInfoPanel * {
        for (FRInfoPanel *panel : window.findChildren<FRInfoPanel *>())
            if (panel->isVisible() && panel->title() == "Entering Apps Mode")
                return panel;
        return nullptr;
    };
    ASSERT_TRUE(window.selectSourceListMode("FILESHARING"));
    ASSERT_TRUE(waitUntil([&] { return notice() != nullptr; }));
    EXPECT_TRUE(notice()->message().startsWith("Quillon's Apps mode provides access"));

    ASSERT_TRUE(window.selectSourceListMode("NOTES"));
    EXPECT_TRUE(waitUntil([&] { return notice() == nullptr; }));
    // Once is enough: back in Apps mode, no notice.
    ASSERT_TRUE(window.selectSourceListMode("FILESHARING"));
    EXPECT_FALSE(waitUntil([&] { return notice() != nullptr; }, 300));
}
