// The contacts and photos lists saved as PDF (File > Save as PDF...), as a person reads them
// on paper: every detail line of a contact, the photos' thumbnails in their "Thumb" column
// and their descriptions whole.

#include "LiveQuillon.h"
#include "PdfWords.h"
#include "PhoneWithLists.h"
#include "Screenshot.h"
#include "SqlDatabase.h"
#include "media/FRPhotoInfo.h"
#include "media/iPhotoDataController.h"
#include "shell/PageSetup.h"
#include "window/FRTableView.h"

#include <QFileDialog>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

bool savePDF(FRWindow &window, const QString &path)
{
    window.performCommand("savePDFAction:");
    auto *panel = window.findChild<QFileDialog *>("savePDFPanel");
    if (!panel)
        return false;
    panel->selectFile(path);
    QMetaObject::invokeMethod(panel, "accept");
    return waitUntil([&] { return QFileInfo(path).size() > 0 && !window.running(); }, kLiveDeviceWaitMs)
           && waitUntil([&] { return !window.findChild<QFileDialog *>("savePDFPanel"); });
}

// Kept beside the screenshots when QUILLON_SCREENSHOTS names a folder (never in the test run).
void keepPDF(const QString &path)
{
    const QString folder = qEnvironmentVariable("QUILLON_SCREENSHOTS");
    if (!folder.isEmpty())
        QFile::copy(path, folder + QLatin1Char('/') + QFileInfo(path).fileName());
}

// The printout's words, in reading order.
QString pdfText(const QString &path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    pdftotext.waitForFinished(30000);
    return QString::fromUtf8(pdftotext.readAllStandardOutput()).simplified();
}

// How many pictures the printout holds.
int pdfImages(const QString &path)
{
    QProcess pdfimages;
    pdfimages.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    pdfimages.waitForFinished(30000);
    const QStringList lines = QString::fromUtf8(pdfimages.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    int images = 0;
    for (const QString &line : lines)
        if (line.simplified().section(' ', 2, 2) == QLatin1String("image"))
            ++images;
    return images;
}

// Ann has her number and three e-mail addresses: more detail lines than the list's cell shows.
QByteArray contactsWithMail()
{
    return sqlDatabaseBytes(fixtureText("lists/contacts.sql")
                            + "INSERT INTO ABMultiValueLabel VALUES(2,'_$!<Work>!$_');"
                              "INSERT INTO ABMultiValue VALUES(3,1,4,0,2,'ann@work.example');"
                              "INSERT INTO ABMultiValue VALUES(4,1,4,1,2,'ann.lee@school.example');"
                              "INSERT INTO ABMultiValue VALUES(5,1,4,2,2,'ann.lee.the.third@mail.example');");
}

} // namespace

TEST(ListPDFs, ContactsPrintEveryDetailLineAndPhotosTheirThumbnailsAndWholeDescriptions)
{
    TestHome home;
    SimDevices sim;
    LiveQuillon q({}, true);
    FRWindow &window = *q.window;
    ASSERT_TRUE(PhoneWithLists::attach(sim, "phone", {{"HomeDomain/Library/AddressBook/AddressBook.sqlitedb", contactsWithMail()}}));
    ASSERT_TRUE(q.shown());
    ASSERT_TRUE(answerArchiveQuestion(window, QStringLiteral("Don't Archive")));
    PageSetup{QStringLiteral("A4"), false}.makeShared();

    ASSERT_TRUE(window.selectSourceListMode("CONTACTS"));
    auto *contacts = window.findChild<FRTableView *>("addressTable");
    ASSERT_TRUE(waitUntil([&] { return contacts->model()->rowCount() == 3; }, 3 * kLiveDeviceWaitMs));
    const QString contactsPdf = home.path() + "/Contacts.pdf";
    ASSERT_TRUE(savePDF(window, contactsPdf));
    keepPDF(contactsPdf);
    const QString contactsText = pdfText(contactsPdf);
    for (const char *address : {"ann@work.example", "ann.lee@school.example", "ann.lee.the.third@mail.example"})
        EXPECT_TRUE(contactsText.contains(QLatin1String(address))) << address << " not in " << qPrintable(contactsText);
    EXPECT_EQ(unreadable(contactsPdf, {"Name"}), QStringList());

    ASSERT_TRUE(window.selectSourceListMode("PHOTOS"));
    iPhotoDataController *photos = window.photoDataController();
    auto *table = window.findChild<FRTableView *>("photoTable");
    ASSERT_TRUE(photos && table);
    // The rows on screen with their thumbnails read (the list reads those it shows).
    int withThumbs = 0;
    ASSERT_TRUE(waitUntil([&] {
        const QList<FRPhotoInfoPtr> shown = photos->displayedPhotos();
        const int first = std::max(0, table->rowAt(0));
        int last = table->rowAt(table->viewport()->height() - 1);
        if (last < 0)
            last = int(shown.size()) - 1;
        withThumbs = 0;
        bool all = !shown.isEmpty();
        for (int row = 0; row < shown.size(); ++row) {
            if (photos->thumbnail(shown.at(row)->index()))
                ++withThumbs;
            else if (row >= first && row <= last && shown.at(row)->hasCamThumbOffset())
                all = false;
        }
        return all;
    }, 3 * kLiveDeviceWaitMs)) << withThumbs;
    ASSERT_GT(withThumbs, 0);
    const QString photosPdf = home.path() + "/Photos.pdf";
    ASSERT_TRUE(savePDF(window, photosPdf));
    keepPDF(photosPdf);
    EXPECT_GE(pdfImages(photosPdf), withThumbs);
    const QString photosText = pdfText(photosPdf);
    for (const FRPhotoInfoPtr &photo : photos->displayedPhotos()) {
        const QString description = photo->fileName().simplified();
        EXPECT_TRUE(photosText.contains(description)) << qPrintable(description) << " not in " << qPrintable(photosText);
    }
    EXPECT_EQ(unreadable(photosPdf, {"Thumb", "Date", "Description"}), QStringList());
}
