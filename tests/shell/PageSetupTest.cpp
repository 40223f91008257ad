// The page set-up kept in the preferences file: what a later run reads back, and stored values
// it did not write (another type, an unknown paper) read as the locale's paper, portrait.

#include "TestHome.h"
#include "platform/UserDefaults.h"
#include "shell/PageSetup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>

#include <gtest/gtest.h>

TEST(PageSetup, AChoiceIsKeptAndAStoreItDidNotWriteReadsAsTheLocalesPaper)
{
    const QLocale previous;
    const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case
    {
        const char *why;
        const char *entries; // the store's dictionary entries
        const char *paper;
        bool landscape;
        double width, height;
    };
    const Case cases[] = {
        {"nothing chosen", "", "Letter", false, 612, 792},
        {"A4 landscape", "<key>PageSetupPaper</key><string>A4</string>"
                         "<key>PageSetupOrientation</key><string>landscape</string>",
         "A4", true, 842, 595},
        {"legal portrait", "<key>PageSetupPaper</key><string>Legal</string>"
                           "<key>PageSetupOrientation</key><string>portrait</string>",
         "Legal", false, 612, 1008},
        {"an unknown paper", "<key>PageSetupPaper</key><string>../../A4</string>", "Letter", false, 612, 792},
        {"a paper of another type", "<key>PageSetupPaper</key><integer>4</integer>"
                                    "<key>PageSetupOrientation</key><true/>",
         "Letter", false, 612, 792},
        {"an orientation of another word", "<key>PageSetupPaper</key><string>A5</string>"
                                           "<key>PageSetupOrientation</key><string>LANDSCAPE</string>",
         "A5", false, 420, 595},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        TestHome home;
        const QString store = UserDefaults::storePath();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store).path()));
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>") + c.entries
                   + "</dict></plist>");
        file.close();
        const PageSetup setup = PageSetup::shared();
        EXPECT_EQ(setup.paper, c.paper);
        EXPECT_EQ(setup.landscape, c.landscape);
        EXPECT_EQ(setup.sheetInPoints(), QSizeF(c.width, c.height));
    }

    // Where the locale measures in metres, nothing chosen is A4.
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        TestHome home;
        EXPECT_EQ(PageSetup::shared(), (PageSetup{QStringLiteral("A4"), false}));
        EXPECT_EQ(PageSetup::shared().sheetInPoints(), QSizeF(595, 842));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // A choice made is what the next run finds in the file.
    {
        TestHome home;
        PageSetup{QStringLiteral("B5"), true}.makeShared();
        UserDefaults::standard().synchronize();
        QFile file(UserDefaults::storePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray kept = file.readAll();
        TestHome later;
        ASSERT_TRUE(QDir().mkpath(QFileInfo(UserDefaults::storePath()).path()));
        QFile copy(UserDefaults::storePath());
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        copy.write(kept);
        copy.close();
        EXPECT_EQ(PageSetup::shared(), (PageSetup{QStringLiteral("B5"), true}));
    }
}
