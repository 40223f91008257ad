// PDF of messages through poppler's tools: the page geometry for each paper, the texts
// (title, page number, footer, message words), and rows taller than a page cut instead of
// making pages without end.

#include "RecordingListWindow.h"
#include "TestWait.h"
#include "messages/FRMMSInfo.h"
#include "messages/MessageExport.h"
#include "messages/SMSDataController.h"
#include "shell/Defaults.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "platform/UserDefaults.h"
#include "window/FRTableViewPrintable.h"
#include "window/MessagesPDF.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

namespace {

QList<FRSMSInfoPtr> rows(int count, const QString &text)
{
    QList<FRSMSInfoPtr> out;
    for (int i = 0; i < count; ++i) {
        const auto message =
            FRSMSInfo::infoWithInfo({{SMSKey::Text, text.arg(i)},
                                     {SMSKey::Flags, i % 2},
                                     {SMSKey::Address, QStringLiteral("+15551234567")},
                                     {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + i)}},
                                    nullptr);
        for (const auto &part : FRMMSInfo::objectsFromSMSInfo(message))
            out.append(part);
    }
    return out;
}

QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(30000)) << qPrintable(program);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct Written {
    QString info, text;
    int pages = 0;
};

Written write(const QList<FRSMSInfoPtr> &objects, const QPageSize &paper, const QString &name)
{
    static QtMessageTextLayout layout;
    MessageTextLayout::install(&layout);
    const QString path = QDir::homePath() + '/' + name;
    auto printable = FRTableViewPrintable::initWithObjects(objects);
    EXPECT_TRUE(printable);
    printable->setPageSize(paper);
    printable->setFooterLeft(QStringLiteral("Ann's iPhone"));
    QString error;
    EXPECT_TRUE(printable->savePDFToPath(path, QStringLiteral("Messages with Ann"), false, false,
                                         nullptr, &error))
        << qPrintable(error);
    Written w;
    w.info = run("pdfinfo", {path});
    w.text = run("pdftotext", {"-layout", path, "-"});
    const auto match = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(w.info);
    w.pages = match.captured(1).toInt();
    return w;
}

} // namespace

TEST(MessagesPDF, PageGeometryByPaper)
{
    struct Case {
        const char *name;
        QPageSize::PageSizeId paper;
        double width, height, leftRight, topBottom, title, number;
    };
    const Case cases[] = {
        {"US Letter: an inch all round", QPageSize::Letter, 612, 792, 72, 72, 8, 9},
        {"A4", QPageSize::A4, 595, 842, 595 / 8.5, 72, 7, 8},
        {"A5: margins shrink with the paper", QPageSize::A5, 420, 595, 420 / 8.5, 595 / 11.0, 5, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = FRViewPrintable::pageGeometry(QPageSize(c.paper));
        EXPECT_NEAR(g.paper.width(), c.width, 0.5);
        EXPECT_NEAR(g.paper.height(), c.height, 0.5);
        EXPECT_NEAR(g.margins.left(), c.leftRight, 0.01);
        EXPECT_NEAR(g.margins.right(), c.leftRight, 0.01);
        EXPECT_NEAR(g.margins.top(), c.topBottom, 0.01);
        EXPECT_NEAR(g.margins.bottom(), c.topBottom, 0.01);
        EXPECT_EQ(g.titleSize, c.title);
        EXPECT_EQ(g.numberSize, c.number);
    }
}

TEST(MessagesPDF, TextsAndPagesOfAConversation)
{
    UserDefaults::standard().setBool(true, QStringLiteral("NSPrintHeaderAndFooter"));
    const auto letter = write(rows(40, QStringLiteral("Message number %1 of the talk")),
                              QPageSize(QPageSize::Letter), "letter.pdf");
    EXPECT_TRUE(letter.info.contains(QStringLiteral("612 x 792 pts"))) << qPrintable(letter.info);
    EXPECT_GT(letter.pages, 1);
    EXPECT_TRUE(letter.text.contains(QStringLiteral("Messages with Ann")));
    const auto number = [](int page) {
        return QRegularExpression(QStringLiteral("-\\s*%1\\s*-").arg(page));
    };
    EXPECT_TRUE(letter.text.contains(number(1))) << qPrintable(letter.text.right(400));
    EXPECT_TRUE(letter.text.contains(number(letter.pages)));
    EXPECT_TRUE(letter.text.contains(QStringLiteral("Ann's iPhone")));
    EXPECT_TRUE(letter.text.contains(QStringLiteral("Message number 0 of the talk")));
    EXPECT_TRUE(letter.text.contains(QStringLiteral("Message number 39 of the talk")));

    const auto a4 = write(rows(3, QStringLiteral("Short %1")), QPageSize(QPageSize::A4), "a4.pdf");
    EXPECT_TRUE(a4.info.contains(QStringLiteral("595 x 842 pts"))) << qPrintable(a4.info);
    EXPECT_EQ(a4.pages, 1);

    // Without headers and footers: no title, no number.
    UserDefaults::standard().setBool(false, QStringLiteral("NSPrintHeaderAndFooter"));
    const auto bare =
        write(rows(1, QStringLiteral("Plain %1")), QPageSize(QPageSize::Letter), "bare.pdf");
    EXPECT_FALSE(bare.text.contains(QStringLiteral("Messages with Ann")));
    EXPECT_FALSE(bare.text.contains(QRegularExpression(QStringLiteral("-\\s*1\\s*-"))));
    UserDefaults::standard().setBool(true, QStringLiteral("NSPrintHeaderAndFooter"));
}

TEST(MessagesPDF, ARowTallerThanAPageIsCut)
{
    // Placement: rows stay whole on a page; a row taller than a page starts on a fresh page
    // and is cut into page-high slices.
    struct Case {
        const char *name;
        QList<double> heights;
        QList<int> pages;
    };
    const Case cases[] = {
        {"rows fill a page, the next starts a new one", {300, 300, 300}, {0, 0, 1}},
        {"a row taller than a page", {100, 1500, 100}, {0, 1, 3}},
        {"exactly a page", {600, 600}, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto placements = FRTableViewPrintable::paginate(c.heights, 600);
        QList<int> pages;
        for (const auto &p : placements)
            pages.append(p.page);
        EXPECT_EQ(pages, c.pages);
    }

    QString longText;
    for (int line = 0; line < 300; ++line)
        longText += QStringLiteral("line %1 of a very long message\n").arg(line);
    const auto tall =
        write(rows(1, longText + QStringLiteral("%1")), QPageSize(QPageSize::Letter), "tall.pdf");
    EXPECT_GT(tall.pages, 1);
    EXPECT_LT(tall.pages, 40);
    EXPECT_TRUE(tall.text.contains(QStringLiteral("line 0 of a very long message")));
    EXPECT_TRUE(tall.text.contains(QStringLiteral("line 299 of a very long message")));
}

namespace {

struct Word {
    QString text;
    int page = 0;
    double top = 0, bottom = 0;
};

// Every word of a PDF with its page and vertical extent, as poppler's pdftotext places it.
QList<Word> wordsOf(const QString &path)
{
    const QString html = run("pdftotext", {"-bbox", path, "-"});
    QList<Word> words;
    int page = -1;
    static const QRegularExpression tag(QStringLiteral(
        R"re(<page |<word xMin="[0-9.]+" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)</word>)re"));
    for (auto it = tag.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith(QStringLiteral("<page"))) {
            ++page;
            continue;
        }
        words.append({m.captured(3), page, m.captured(1).toDouble(), m.captured(2).toDouble()});
    }
    return words;
}

} // namespace

// Messages of one, three and thirty lines (line ends and long lines that wrap), sent and
// received: every word of every message is in the PDF, and each message's text lies wholly
// above the next message's on its page.
TEST(MessagesPDF, EveryLineOfEveryMessageIsKept)
{
    QList<FRSMSInfoPtr> objects;
    QList<QStringList> wordsByMessage;
    const int lineCounts[] = {1, 3, 30, 3, 1};
    for (int m = 0; m < 5; ++m) {
        QStringList lines, words;
        for (int l = 0; l < lineCounts[m]; ++l) {
            // Every third line is long enough to wrap in the bubble.
            QStringList line;
            for (int w = 0; w < (l % 3 == 2 ? 24 : 4); ++w)
                line << QStringLiteral("m%1l%2w%3").arg(m).arg(l).arg(w);
            words += line;
            lines << line.join(' ');
        }
        wordsByMessage << words;
        const auto message =
            FRSMSInfo::infoWithInfo({{SMSKey::Text, lines.join('\n')},
                                     {SMSKey::Flags, m % 2},
                                     {SMSKey::Address, QStringLiteral("+15551234567")},
                                     {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + m)}},
                                    nullptr);
        for (const auto &part : FRMMSInfo::objectsFromSMSInfo(message))
            objects.append(part);
    }
    ASSERT_EQ(objects.size(), 5);
    write(objects, QPageSize(QPageSize::Letter), "lines.pdf");
    const QList<Word> found = wordsOf(QDir::homePath() + "/lines.pdf");
    QHash<QString, Word> byText;
    for (const Word &w : found)
        byText.insert(w.text, w);
    for (int m = 0; m < 5; ++m) {
        SCOPED_TRACE(m);
        QStringList missing;
        for (const QString &w : std::as_const(wordsByMessage[m]))
            if (!byText.contains(w))
                missing << w;
        EXPECT_TRUE(missing.isEmpty()) << qPrintable(missing.join(' '));
    }
    // No line is cut where a message taller than a page goes on to the next one: every word
    // lies wholly inside the page's content (Letter: one inch of margin above and below).
    const QRectF content = FRViewPrintable::pageGeometry(QPageSize(QPageSize::Letter)).content();
    QStringList cut;
    for (const Word &w : found)
        if (w.text.startsWith('m') &&
            (w.top < content.top() - 0.5 || w.bottom > content.bottom() + 0.5))
            cut << QStringLiteral("%1 (page %2, %3-%4)")
                       .arg(w.text)
                       .arg(w.page)
                       .arg(w.top)
                       .arg(w.bottom);
    EXPECT_TRUE(cut.isEmpty()) << qPrintable(cut.join(", "));
    for (int m = 0; m + 1 < 5; ++m) {
        SCOPED_TRACE(m);
        const Word last = byText.value(wordsByMessage[m].last());
        const Word next = byText.value(wordsByMessage[m + 1].first());
        if (last.page == next.page) {
            double bottom = 0, top = 1e9;
            for (const QString &w : std::as_const(wordsByMessage[m]))
                if (byText.value(w).page == last.page)
                    bottom = std::max(bottom, byText.value(w).bottom);
            for (const QString &w : std::as_const(wordsByMessage[m + 1]))
                if (byText.value(w).page == next.page)
                    top = std::min(top, byText.value(w).top);
            EXPECT_LT(bottom, top);
        } else {
            EXPECT_LT(last.page, next.page);
        }
    }
}

namespace {

// The progress the export shows: its headlines in order, and whether it has ended.
class ProgressWindow : public RecordingListWindow
{
public:
    QStringList headlines;
    bool ended = false;
    // What the person does as the progress comes up.
    std::function<void()> onProgress;
    void initiateIndeterminateProgressAfterAFewSeconds(const QString &headline) override
    {
        headlines << headline;
        if (onProgress)
            onProgress();
    }
    void updateProgressAfterAFewSeconds(const QString &headline) override { headlines << headline; }
    void setThreadRunning(bool running) override { ended = !running; }
};

} // namespace

// A text message and a picture whose thumbnail is not made (no thumbnail worker runs for
// these rows), chosen in `controller`.
QList<FRSMSInfoPtr> chooseTextAndPicture(SMSDataController &controller)
{
    const QString work = getTempDir() + QStringLiteral("thumbcacheSKIP/");
    QDir().mkpath(work);
    QFile notAPicture(work + "G1-iMessage-IMG_1.jpg");
    if (notAPicture.open(QIODevice::WriteOnly))
        notAPicture.write("JPEGBYTES");
    QList<FRSMSInfoPtr> shown = rows(1, QStringLiteral("Words before the picture %1"));
    const auto picture = FRSMSInfo::infoWithInfo(
        {{SMSKey::SMSID, 2},
         {SMSKey::Address, QStringLiteral("+15551234567")},
         {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000100)},
         {SMSKey::Text, QStringLiteral("[IMAGE]")},
         {SMSKey::HTML, QStringLiteral(R"(<IMG SRC="a/G1-iMessage-IMG_1.jpg">)")},
         {SMSKey::Flags, 0x40000001}},
        nullptr);
    picture->setIsiTunes(QStringLiteral("thumbcacheSKIP"));
    for (const auto &part : FRMMSInfo::objectsFromSMSInfo(picture))
        shown.append(part);
    controller.setSelectedRows(shown);
    return shown;
}

// The messages list of a window that records its progress calls, with the PDF writer and
// the text layout installed for its exports.
struct PDFExportRig
{
    PDFExportRig()
    {
        MessageTextLayout::install(&layout);
        MessagePDFWriter::install(&writer);
    }
    ~PDFExportRig()
    {
        MessagePDFWriter::install(nullptr);
        MessageTextLayout::install(nullptr);
    }
    QtMessageTextLayout layout;
    MessagesPDF writer;
    ProgressWindow window;
    SMSDataController controller{nullptr, &window};
};

// A Cancel of the PDF pressed as its progress comes up, before its worker got going: there
// was no thumbnail wait for it to be a Skip of, so no PDF is written.
TEST(MessagesPDF, ACancelPressedAtOnceWritesNoPDF)
{
    PDFExportRig rig;
    ProgressWindow &window = rig.window;
    SMSDataController &controller = rig.controller;
    const QList<FRSMSInfoPtr> shown = rows(40, QStringLiteral("Words %1"));
    controller.setSelectedRows(shown);
    ASSERT_FALSE(controller.hasThumbsInIt(shown));
    const QString folder = QDir::homePath() + QStringLiteral("/cancelled");
    QDir().mkpath(folder);
    window.onProgress = [&] { controller.cancelOperation(); }; // the sheet's Cancel
    EXPECT_EQ(controller.exportMessages(folder, QStringLiteral("Talk.pdf"), false, MessageExport::PDF), QString());
    ASSERT_TRUE(waitUntil([&] { return window.ended; }, 30000));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// Copy From as a PDF: the export returns at once and the PDF is written on a worker; the wait
// for the picture's thumbnail lasts until Skip, which ends the wait only: the PDF is still
// written, whole, under its final name.
TEST(MessagesPDF, ACopiedPDFIsWrittenOnAWorkerAndSkipEndsOnlyTheThumbnailWait)
{
    PDFExportRig rig;
    ProgressWindow &window = rig.window;
    SMSDataController &controller = rig.controller;
    ASSERT_TRUE(controller.hasThumbsInIt(chooseTextAndPicture(controller)));
    const QString folder = QDir::homePath() + QStringLiteral("/copied");
    EXPECT_EQ(
        controller.exportMessages(folder, QStringLiteral("Talk.pdf"), false, MessageExport::PDF),
        QString());
    EXPECT_EQ(window.headlines, QStringList{"Generating Image Thumbnails..."});
    waitUntil([] { return false; }, 1200);
    EXPECT_FALSE(window.ended);
    EXPECT_FALSE(QFileInfo::exists(folder + "/Talk.pdf"));

    controller.cancelOperation(); // the sheet's Skip
    ASSERT_TRUE(waitUntil([&] { return window.ended; }, 30000));
    EXPECT_EQ(window.headlines,
              (QStringList{"Generating Image Thumbnails...", "Generating PDF..."}));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"Talk.pdf"});
    EXPECT_TRUE(
        run("pdftotext", {folder + "/Talk.pdf", "-"}).contains("Words before the picture 0"));
}
