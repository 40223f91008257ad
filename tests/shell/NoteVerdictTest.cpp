// One verdict per note body, measured where its pictures are: the measuring is given the
// folder the pictures are sized from, and a body measured without them is measured again where
// they are shown. The window's measuring and picture sizer are stood in for at their seams
// (both are installed into core at start-up).

#include "shell/NoteVerdict.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace {

// A doubtful body (more pictures than a cheap one holds), its pictures given their sizes.
QString manyPictures()
{
    QString html = QStringLiteral("<p>Pictures measured where they are</p>");
    for (int i = 0; i < 20; ++i)
        html += QStringLiteral("<img src=\"photo%1.jpg\" width=\"1600\" height=\"1200\">").arg(i);
    return html;
}

// The verdict as a worker finds it (a measuring never runs on the main thread).
NoteVerdict::Verdict verdictOnWorker(const QString &body, const QString &folder)
{
    NoteVerdict::Verdict verdict;
    std::thread([&] { verdict = NoteVerdict::of(body, folder); }).join();
    return verdict;
}

} // namespace

TEST(NoteVerdict, ABodyMeasuredWithoutItsPicturesIsMeasuredAgainWhereTheyAreShown)
{
    // Pictures are found in the folder "photos" only; the body laid out with them does not fit.
    NoteVerdict::installPictureSizer([](const QString &, const QString &folder) -> std::optional<QSize> {
        if (folder != QLatin1String("photos"))
            return std::nullopt;
        return QSize(4000, 3000);
    });
    std::mutex lock;
    QStringList folders;
    NoteVerdict::installMeasurer([&](const WrittenHTML::Layout &read, const QString &folder,
                                     const std::function<bool()> &) -> std::optional<std::vector<bool>> {
        const std::lock_guard<std::mutex> locked(lock);
        folders << folder;
        return std::vector<bool>{read.pictures.isEmpty(), true, true};
    });
    const QString body = manyPictures();

    EXPECT_TRUE(verdictOnWorker(body, QString()).formatted()); // as a printout without the folder once did
    EXPECT_FALSE(verdictOnWorker(body, QStringLiteral("photos")).formatted());
    // Each answer kept for what was measured.
    EXPECT_TRUE(verdictOnWorker(body, QString()).formatted());
    EXPECT_FALSE(verdictOnWorker(body, QStringLiteral("photos")).formatted());
    EXPECT_EQ(folders, (QStringList{QString(), QStringLiteral("photos")}));

    NoteVerdict::installMeasurer({});
    NoteVerdict::installPictureSizer({});
}
