// Print and Save as PDF from the main window: each list's printout through the save panel
// read back with poppler's tools (title, page number, every row once, the size and place of
// its words and the headings on every page), rows taller than a
// page cut rather than paginated without end, the notes printout's escaping and attachment
// names, and the road up to the print dialog with its options tab.

#include "MainThreadWatchdog.h"
#include "PdfWords.h"
#include "PrintToFile.h"
#include "Screenshot.h"
#include "TestHome.h"
#include "TestWait.h"
#include "device/AppController.h"
#include "messages/FRMMSInfo.h"
#include "messages/SMSDataController.h"
#include "messages/ui/QtMessageTextLayout.h"
#include "personal/AddressDataController.h"
#include "personal/BookmarkDataController.h"
#include "personal/CallDataController.h"
#include "personal/NotesDataController.h"
#include "personal/ui/NotesListView.h"
#include "platform/UserDefaults.h"
#include "shell/AppDelegate.h"
#include "shell/DateFormatter.h"
#include "shell/Defaults.h"
#include "shell/PageSetup.h"
#include "window/NotePictures.h"
#include "window/FRDragTableView.h"
#include "window/FRNoteViewPrintable.h"
#include "window/FRTableViewPrintable.h"
#include "window/FRWebView.h"
#include "window/FRWindow.h"
#include "window/PrintRoad.h"
#include "window/TransferStatusSheet.h"
#include "shell/WrittenHTML.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPixmap>
#include <QPrinter>
#include <QRadioButton>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QFileInfo>
#include <QImage>
#include <QMessageBox>
#include <QBuffer>
#include <QPrintDialog>
#include <QProcess>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

QString run(const QString &program, const QStringList &arguments, int waitMs = 30000)
{
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(waitMs)) << qPrintable(program);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return QString::fromUtf8(process.readAllStandardOutput());
}

struct Pdf
{
    QString text;
    int pages = 0;
    QSizeF page; // the first page, in points
};

Pdf read(const QString &path)
{
    Pdf pdf;
    const QString info = run("pdfinfo", {path});
    pdf.pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts")).match(info);
    pdf.page = QSizeF(size.captured(1).toDouble(), size.captured(2).toDouble());
    pdf.text = run("pdftotext", {"-layout", path, "-"});
    return pdf;
}

QRegularExpression pageNumber(int page) { return QRegularExpression(QStringLiteral("-\\s*%1\\s*-").arg(page)); }

FRCallInfoPtr call(int id, const QString &name)
{
    return FRCallInfo::infoWithInfo({{CallKey::CallID, QString::number(id)},
                                     {CallKey::Name, name},
                                     {CallKey::Number, QStringLiteral("+1555000%1").arg(id)},
                                     {CallKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + id * 60, Qt::UTC)},
                                     {CallKey::Duration, id},
                                     {CallKey::Flags, QString::number(id % 2)}},
                                    nullptr);
}

FRCallInfoPtr callOfType(int id, int flags, int seconds)
{
    return FRCallInfo::infoWithInfo({{CallKey::CallID, QString::number(id)},
                                     {CallKey::Name, QStringLiteral("Caller%1x").arg(id)},
                                     {CallKey::Number, QStringLiteral("+1555000%1").arg(id)},
                                     {CallKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + id * 60, Qt::UTC)},
                                     {CallKey::Duration, seconds},
                                     {CallKey::Flags, QString::number(flags)}},
                                    nullptr);
}

FRNoteInfoPtr note(int id, const QString &title, const QString &body, const QStringList &attachments = {})
{
    return FRNoteInfo::infoWithInfo({{NoteKey::NoteID, QString::number(id)},
                                     {NoteKey::Title, title},
                                     {NoteKey::Body, body},
                                     {NoteKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + id)},
                                     {NoteKey::Attachments, attachments},
                                     {NoteKey::UniqueFileName, FRNoteInfo::fixFileName(title, body)}});
}

QList<FRSMSInfoPtr> messages(int count)
{
    QList<FRSMSInfoPtr> out;
    for (int i = 0; i < count; ++i) {
        const auto message = FRSMSInfo::infoWithInfo({{SMSKey::Text, QStringLiteral("Bubble text %1").arg(i)},
                                                      {SMSKey::Flags, i % 2},
                                                      {SMSKey::Address, QStringLiteral("+15551234567")},
                                                      {SMSKey::Date, QDateTime::fromSecsSinceEpoch(1600000000 + i)}},
                                                     nullptr);
        for (const auto &part : FRMMSInfo::objectsFromSMSInfo(message))
            out.append(part);
    }
    return out;
}

// The main window with its lists, as the program puts them together.
struct WindowRig
{
    WindowRig()
    {
        static QtMessageTextLayout layout;
        MessageTextLayout::install(&layout);
        // As the window's start installs it: note pictures are sized from their files.
        NotePictures::install();
        FRWindow::load();
        delegate.mainWindow = &window;
        calls = new CallDataController(&controller, &window);
        window.showPersonalLists(calls, new AddressDataController(&controller, &window),
                                 new BookmarkDataController(&controller, &window));
        notes = new NotesDataController(&controller, &window);
        notes->setWindow(&window);
        window.setNotesController(notes);
        new NotesListView(notes, window.findChild<FRTableView *>("noteList"));
        sms = std::make_unique<SMSDataController>(&controller, &window);
        window.setSmsDataController(sms.get());
        UserDefaults::standard().setBool(true, "PRINT_SELECTION");
        UserDefaults::standard().setBool(true, "NSPrintHeaderAndFooter");
        UserDefaults::standard().setBool(false, "print_viewPDF");
    }
    ~WindowRig()
    {
        // A test that failed part-way may leave a printout drawing: it ends before the
        // controller and the window it uses, as the program's quit ends it.
        PrintRoad::endDrawingsForQuit();
        window.setSmsDataController(nullptr);
    }

    void mode(const QString &name)
    {
        window.setCurrentMode(name);
        window.changeModes();
    }
    // Notes mode with every note listed chosen; null when the window has no notes list.
    FRTableView *everyNoteChosen()
    {
        mode("NOTES");
        auto *table = window.findChild<FRTableView *>("noteList");
        if (table)
            table->selectAll();
        return table;
    }

    // Save as PDF through the panel, as a person does: the panel offers "<title>.pdf".
    Pdf saveAsPDF(const QString &expectedTitle, int waitMs = 30000)
    {
        window.performCommand("savePDFAction:");
        auto *panel = window.findChild<QFileDialog *>("savePDFPanel");
        EXPECT_TRUE(panel);
        if (!panel)
            return {};
        EXPECT_TRUE(panel->findChild<QWidget *>("printOptionsView"));
        const QString path = QDir(folder.path()).filePath(expectedTitle + ".pdf");
        EXPECT_EQ(QFileInfo(panel->selectedFiles().value(0)).fileName(), expectedTitle + ".pdf");
        panel->selectFile(path);
        const QPointer<QFileDialog> saved(panel);
        QMetaObject::invokeMethod(panel, "accept");
        // The panel goes once accepted: the next save finds its own panel, never this one.
        EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(path) && !saved; }, waitMs));
        return read(path);
    }
    // Save as PDF begun through the panel; the path it writes.
    QString beginSaveAsPDF(const QString &title)
    {
        window.performCommand("savePDFAction:");
        auto *panel = window.findChild<QFileDialog *>("savePDFPanel");
        const QString path = QDir(folder.path()).filePath(title + ".pdf");
        if (!panel)
            return {};
        panel->selectFile(path);
        QMetaObject::invokeMethod(panel, "accept");
        return path;
    }

    TestHome home;
    QTemporaryDir folder;
    AppController controller;
    AppDelegate delegate;
    FRWindow window{&controller, &delegate};
    CallDataController *calls = nullptr;
    NotesDataController *notes = nullptr;
    std::unique_ptr<SMSDataController> sms;
};

} // namespace

TEST(Printing, SaveAsPDFOfEachList)
{
    WindowRig rig;
    // Calls: every shown call, each once, on pages numbered from 1.
    for (int id = 1; id <= 120; ++id)
        rig.calls->addBackItem(call(id, QStringLiteral("Caller%1x").arg(id)));
    rig.calls->updateTable(QList<FRCallInfoPtr>{});
    ASSERT_TRUE(waitUntil([&] { return !rig.calls->isListing(); }));
    rig.mode("LOG");
    EXPECT_EQ(rig.window.printoutTitle(), "Call Log");
    const Pdf calls = rig.saveAsPDF("Call Log");
    EXPECT_GT(calls.pages, 1);
    EXPECT_TRUE(calls.text.contains("Call Log"));
    EXPECT_TRUE(calls.text.contains(pageNumber(1)));
    EXPECT_TRUE(calls.text.contains(pageNumber(calls.pages)));
    for (int id = 1; id <= 120; ++id)
        ASSERT_EQ(calls.text.count(QStringLiteral("Caller%1x").arg(id)), 1) << id;

    // A selection prints alone while "PRINT_SELECTION" is on.
    rig.window.findChild<FRTableView *>("callTable")->selectRow(4);
    QFile::remove(QDir(rig.folder.path()).filePath("Call Log.pdf"));
    const Pdf one = rig.saveAsPDF("Call Log");
    EXPECT_EQ(one.pages, 1);
    EXPECT_TRUE(one.text.contains("Caller5x"));
    EXPECT_FALSE(one.text.contains("Caller6x"));

    // Notes: title, date and body of each.
    rig.notes->addNote(note(1, "Shopping", "eggs\nmilk"));
    rig.notes->addNote(note(2, "Rich one", "<div>some <b>bold</b> words</div>"));
    rig.notes->beginSearch(QString());
    rig.mode("NOTES");
    const Pdf notes = rig.saveAsPDF("Notes");
    EXPECT_TRUE(notes.text.contains(pageNumber(1)));
    EXPECT_TRUE(notes.text.contains("Note: Shopping"));
    EXPECT_TRUE(notes.text.contains("Note: Rich one"));
    EXPECT_TRUE(notes.text.contains("some bold words"));
    // A plain body keeps its lines.
    EXPECT_TRUE(notes.text.contains(QRegularExpression("eggs\\s*\\n\\s*milk")));

    // Messages: the bubbles of the rows printed.
    rig.sms->setSelectedRows(messages(6));
    rig.mode("SMS");
    const Pdf sms = rig.saveAsPDF("Messages");
    EXPECT_TRUE(sms.text.contains("Messages"));
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sms.text.count(QStringLiteral("Bubble text %1").arg(i)), 1) << i;

    // Nothing to print, nothing offered.
    rig.mode("WEB");
    EXPECT_FALSE(rig.window.viewToPrint());
    rig.window.performCommand("savePDFAction:");
    EXPECT_FALSE(rig.window.findChild<QFileDialog *>("savePDFPanel"));
    rig.mode("FILE");
    EXPECT_FALSE(rig.window.isPrintable());
}

// The call log as a person reads it on paper: on A4 and on US Letter every page starts with the
// column headings, the rows' text is at least 9 points high, the table runs across the
// printable width, and the type of each call is in words.
TEST(Printing, PrintedListsAreReadableWithHeadingsOnEveryPage)
{
    WindowRig rig;
    // Incoming, outgoing, missed, unanswered outgoing, and video calls.
    const std::pair<int, int> kinds[] = {{0, 65}, {1, 120}, {0, 0}, {1, 0}, {16, 30}, {17, 0}};
    for (int id = 1; id <= 150; ++id)
        rig.calls->addBackItem(callOfType(id, kinds[id % 6].first, kinds[id % 6].second));
    rig.calls->updateTable(QList<FRCallInfoPtr>{});
    ASSERT_TRUE(waitUntil([&] { return !rig.calls->isListing(); }));
    rig.mode("LOG");
    const QStringList headings{"Type", "Date", "Duration", "Number", "Name"};
    for (const char *paper : {"A4", "Letter"}) {
        SCOPED_TRACE(paper);
        PageSetup{QString::fromLatin1(paper), false}.makeShared();
        const QString path = QDir(rig.folder.path()).filePath("Call Log.pdf");
        QFile::remove(path);
        rig.saveAsPDF("Call Log");
        QList<QList<PdfWord>> rows;
        EXPECT_EQ(unreadable(path, headings, &rows), QStringList());
        const QList<PdfWordPage> pages = pdfWords(path);
        ASSERT_GE(pages.size(), 2);
        QSet<QString> types;
        for (qsizetype p = 0; p < pages.size(); ++p) {
            SCOPED_TRACE(p + 1);
            const QRectF content = FRViewPrintable::pageGeometry(pages.at(p).size).content();
            // The last column starts past the middle and the rows reach the right margin: the
            // table is spread over the page.
            const auto name = std::find_if(pages.at(p).words.begin(), pages.at(p).words.end(),
                                           [](const PdfWord &w) { return w.text == "Name"; });
            ASSERT_NE(name, pages.at(p).words.end());
            EXPECT_GT(name->box.left(), content.left() + content.width() * 0.6);
            double right = 0;
            for (const PdfWord &word : rows.value(p)) {
                right = std::max(right, word.box.right());
                if (word.text.front().isLetter() && !word.text.startsWith("Caller"))
                    types.insert(word.text);
            }
            EXPECT_GT(right, content.left() + content.width() * 0.75);
            EXPECT_LE(right, content.right() + 1);
        }
        EXPECT_TRUE(types.contains("Incoming") && types.contains("Outgoing") && types.contains("Missed")
                    && types.contains("Failed") && types.contains("Video"))
            << qPrintable(QStringList(types.begin(), types.end()).join(','));
        for (const char *internal : {"incoming", "outgoing", "missed", "failed", "incoming_video", "failed_video"})
            EXPECT_FALSE(types.contains(QLatin1String(internal))) << internal;
    }
}

TEST(Printing, TheRoadUpToThePrintDialog)
{
    WindowRig rig;
    rig.calls->addBackItem(call(1, "Ann"));
    rig.calls->updateTable(QList<FRCallInfoPtr>{});
    ASSERT_TRUE(waitUntil([&] { return !rig.calls->isListing(); }));
    rig.mode("LOG");
    // Without a connected device the command is not offered; the road itself still runs.
    EXPECT_FALSE(rig.window.isPrintable());
    EXPECT_FALSE(rig.window.validateSelector("printAction:"));
    rig.window.performCommand("printAction:");
    auto *dialog = rig.window.findChild<QPrintDialog *>("printDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(UserDefaults::standard().boolForKey("print_pdfMode"));
    // The print options are a tab of the dialog, and they write their preferences.
    auto *options = dialog->findChild<QWidget *>("printOptionsView");
    ASSERT_TRUE(options);
    auto *headers = options->findChild<QCheckBox *>("NSPrintHeaderAndFooter");
    ASSERT_TRUE(headers);
    EXPECT_TRUE(headers->isChecked());
    EXPECT_FALSE(options->findChild<QCheckBox *>("print_viewPDF")); // a PDF-only option
    auto *backgrounds = options->findChild<QCheckBox *>("print_backgrounds");
    ASSERT_TRUE(backgrounds);
    backgrounds->setChecked(!backgrounds->isChecked());
    EXPECT_EQ(UserDefaults::standard().boolForKey("print_backgrounds"), backgrounds->isChecked());
    dialog->reject();
    EXPECT_TRUE(waitUntil([&] { return !rig.window.findChild<QPrintDialog *>("printDialog"); }));
}

// The names in a folder other than `kept`: a temporary left behind shows here.
QStringList othersIn(const QString &folder, const QString &kept)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.removeAll(kept);
    return names;
}

TEST(Printing, PrintToFileReplacesTheChosenFileOnlyWithAWholeDocument)
{
    WindowRig rig;
    rig.sms->setSelectedRows(messages(6));
    rig.mode("SMS");
    const QString path = QDir(rig.folder.path()).filePath("Chosen.pdf");
    const QByteArray old("the person's earlier document");
    const auto writeOld = [&] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    };
    const auto contents = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto print = [&](bool stopped) {
        rig.window.performCommand("printAction:");
        QPrintDialog *dialog = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (dialog = rig.window.findChild<QPrintDialog *>("printDialog")); }));
        if (stopped)
            rig.sms->cancelOperation();
        if (dialog)
            EXPECT_TRUE(printToFile(dialog, path));
    };

    // The pages cannot all be drawn (the messages list was stopped): the error is shown and the
    // file chosen to be replaced keeps its bytes, with nothing left beside it.
    writeOld();
    print(true);
    ASSERT_TRUE(waitUntil([&] { return rig.window.findChild<QMessageBox *>("printErrorSheet"); }, 30000));
    EXPECT_EQ(contents(), old);
    EXPECT_EQ(othersIn(rig.folder.path(), "Chosen.pdf"), QStringList());
    delete rig.window.findChild<QMessageBox *>("printErrorSheet");

    // Printed whole, the document takes the chosen name.
    print(false);
    ASSERT_TRUE(waitUntil([&] { return contents().startsWith("%PDF"); }, 30000));
    const Pdf printed = read(path);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(printed.text.count(QStringLiteral("Bubble text %1").arg(i)), 1) << i;
    EXPECT_EQ(othersIn(rig.folder.path(), "Chosen.pdf"), QStringList());
}

TEST(Printing, PageSetupChoosesThePaperThatPrintAndSaveAsPDFUse)
{
    WindowRig rig;
    for (int id = 1; id <= 3; ++id)
        rig.calls->addBackItem(call(id, QStringLiteral("Caller%1x").arg(id)));
    rig.calls->updateTable(QList<FRCallInfoPtr>{});
    ASSERT_TRUE(waitUntil([&] { return !rig.calls->isListing(); }));
    rig.mode("LOG");
    // Page Setup is offered in a list mode without a device, as a sheet; Cancel changes nothing.
    EXPECT_TRUE(rig.window.validateSelector("runPageLayout:"));
    const auto roundedPage = [](const Pdf &pdf) { return pdf.page.toSize(); };
    // Nothing chosen: the locale's paper.
    EXPECT_EQ(roundedPage(rig.saveAsPDF("Call Log")),
              QLocale().measurementSystem() == QLocale::ImperialUSSystem ? QSize(612, 792) : QSize(595, 842));

    const auto choose = [&](const char *paper, bool landscape, bool ok) {
        rig.window.performCommand("runPageLayout:");
        auto *dialog = rig.window.findChild<QDialog *>("pageSetupDialog");
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        auto *papers = dialog->findChild<QComboBox *>("pageSetupPaper");
        ASSERT_TRUE(papers);
        papers->setCurrentIndex(papers->findData(QString::fromLatin1(paper)));
        ASSERT_GE(papers->currentIndex(), 0) << paper;
        dialog->findChild<QRadioButton *>(landscape ? "pageSetupLandscape" : "pageSetupPortrait")->setChecked(true);
        if (ok)
            dialog->accept();
        else
            dialog->reject();
        EXPECT_TRUE(waitUntil([&] { return !rig.window.findChild<QDialog *>("pageSetupDialog"); }));
    };
    choose("A4", true, true);
    choose("Legal", false, false);
    QFile::remove(QDir(rig.folder.path()).filePath("Call Log.pdf"));
    const Pdf a4 = rig.saveAsPDF("Call Log");
    EXPECT_EQ(roundedPage(a4), QSize(842, 595));
    EXPECT_TRUE(a4.text.contains("Caller3x"));
    EXPECT_TRUE(a4.text.contains(pageNumber(1)));
    // The footer's date in the medium style ("Dec 12, 2026" rather than "12/12/26").
    const DateFormatter medium(DateFormatter::MediumStyle);
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(a4.text.contains(medium.stringFromDate(now)) || a4.text.contains(medium.stringFromDate(now.addSecs(-60))))
        << qPrintable(medium.stringFromDate(now)) << " in " << qPrintable(a4.text);

    // The print dialog starts from it too; the sheet opens again on the kept choice.
    rig.window.performCommand("printAction:");
    auto *print = rig.window.findChild<QPrintDialog *>("printDialog");
    ASSERT_TRUE(print);
    EXPECT_EQ(print->printer()->pageLayout().pageSize().id(), QPageSize::A4);
    EXPECT_EQ(print->printer()->pageLayout().orientation(), QPageLayout::Landscape);
    print->reject();
    EXPECT_TRUE(waitUntil([&] { return !rig.window.findChild<QPrintDialog *>("printDialog"); }));
    rig.window.performCommand("runPageLayout:");
    auto *again = rig.window.findChild<QDialog *>("pageSetupDialog");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->findChild<QComboBox *>("pageSetupPaper")->currentData().toString(), "A4");
    EXPECT_TRUE(again->findChild<QRadioButton *>("pageSetupLandscape")->isChecked());
    again->reject();
}

TEST(Printing, RowsTallerThanAPageAreCutAndTheHeaderCanBeOff)
{
    TestHome home;
    QTemporaryDir folder;
    // A bookmarks-like table of wrapping rows: one row holds text far taller than a page.
    QString longText;
    for (int word = 0; word < 3000; ++word)
        longText += QStringLiteral("word%1 ").arg(word);
    QList<QVariantMap> rows;
    rows.append({{"label", "First row"}, {"url", "http://first.example/"}});
    rows.append({{"label", longText}, {"url", "http://long.example/"}});
    rows.append({{"label", "Last row"}, {"url", "http://last.example/"}});
    const QList<FRTableViewPrintable::Column> columns{{"label", "Title", 120}, {"url", "Address", 200}};
    auto printable = FRTableViewPrintable::initWithView(columns, 17, true, rows);
    ASSERT_TRUE(printable);
    const QString path = folder.filePath("long.pdf");
    UserDefaults::standard().setBool(true, "NSPrintHeaderAndFooter");
    ASSERT_TRUE(printable->savePDFToPath(path, "Web", false, false, nullptr));
    const Pdf pdf = read(path);
    // The long row starts on the next page and is cut over at most a few; never endless.
    EXPECT_GE(pdf.pages, 2);
    EXPECT_LE(pdf.pages, 4);
    EXPECT_EQ(pdf.text.count("First row"), 1);
    EXPECT_EQ(pdf.text.count("Last row"), 1);
    EXPECT_EQ(pdf.text.count("word0 "), 1);
    EXPECT_TRUE(pdf.text.contains(pageNumber(2)));

    // An empty list makes no printable; headers off: no title, no page number.
    EXPECT_FALSE(FRTableViewPrintable::initWithView(columns, 17, true, {}));
    UserDefaults::standard().setBool(false, "NSPrintHeaderAndFooter");
    auto bare = FRTableViewPrintable::initWithView(columns, 17, false, rows.mid(0, 1));
    ASSERT_TRUE(bare);
    ASSERT_TRUE(bare->savePDFToPath(folder.filePath("bare.pdf"), "Web", false, false, nullptr));
    const Pdf plain = read(folder.filePath("bare.pdf"));
    EXPECT_FALSE(plain.text.contains("Web"));
    EXPECT_FALSE(plain.text.contains(pageNumber(1)));
    EXPECT_TRUE(plain.text.contains("First row"));
    UserDefaults::standard().setBool(true, "NSPrintHeaderAndFooter");
}

TEST(Printing, TheNotesPrintoutEscapesItsTextAndKeepsAttachmentsInTheFolder)
{
    TestHome home;
    QTemporaryDir parent;
    const QString folder = parent.filePath("temp");
    ASSERT_TRUE(QDir().mkpath(folder));
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");

    QStringList fetched;
    const auto fetch = [&](const QString &name) {
        fetched << name;
        return name == "missing.png" ? QByteArray() : png;
    };
    const QList<QVariantMap> notes{
        note(1, "<b>Not bold</b> & \"quoted\"", "body one", {"../escape.png", "..", ".", "", "pic.png"})->info(),
        note(2, "Second", "<p>see <img src=\"missing.png\"> here</p>", {"missing.png"})->info(),
    };
    auto printable = FRNoteViewPrintable::printableView(notes, fetch, folder);
    ASSERT_TRUE(printable);
    EXPECT_TRUE(printable->html().contains("&lt;b&gt;Not bold&lt;/b&gt; &amp; &quot;quoted&quot;"));
    const QString path = parent.filePath("notes.pdf");
    ASSERT_TRUE(printable->savePDFToPath(path, "Notes", false, false, nullptr));
    const Pdf pdf = read(path);
    EXPECT_TRUE(pdf.text.contains("<b>Not bold</b> & \"quoted\"")) << qPrintable(pdf.text);
    EXPECT_TRUE(pdf.text.contains("body one"));
    // An attachment without data still prints its note.
    EXPECT_TRUE(pdf.text.contains("see") && pdf.text.contains("here"));
    // Names are one component inside the folder; ".", ".." and empty names are never asked for.
    EXPECT_FALSE(fetched.contains(".."));
    EXPECT_FALSE(fetched.contains("."));
    EXPECT_FALSE(fetched.contains(""));
    EXPECT_FALSE(QFileInfo::exists(parent.filePath("escape.png")));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("escape.png")));
    EXPECT_TRUE(QFileInfo::exists(QDir(folder).filePath("pic.png")));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
    EXPECT_FALSE(FRNoteViewPrintable::printableView({}, fetch, folder));

    // A desktop of small type still prints the notes at a size read with ease.
    const QFont desktop = QApplication::font();
    QFont small = desktop;
    small.setPointSizeF(5);
    QApplication::setFont(small);
    auto plain = FRNoteViewPrintable::printableView({note(3, "Small", "a few words of text")->info()}, fetch, folder);
    ASSERT_TRUE(plain);
    const QString smallPath = parent.filePath("small.pdf");
    const bool written = plain->savePDFToPath(smallPath, "Notes", false, false, nullptr);
    QApplication::setFont(desktop);
    ASSERT_TRUE(written);
    EXPECT_EQ(unreadable(smallPath, {}), QStringList());
}

// Bodies from a device or a file that the text document cannot lay out in good time (nested
// tables, nesting thousands deep, one unbroken line of 256 KiB): selecting one shows it
// flattened under a notice, and Save as PDF prints it so, with every other note as it is. The
// viewer and the printout load pictures by one rule: one inside the temporary folder is shown
// and printed, one named by an absolute path, a file URL or "../" never is.
TEST(Printing, HostileNoteBodiesAreShownAndPrintedFlattenedAndLoadOnlyTheirOwnPictures)
{
    WindowRig rig;
    QFile nested(fixturePath("extract/fuzz/note_html/nested-tables-20.html"));
    ASSERT_TRUE(nested.open(QIODevice::ReadOnly));
    QString deep;
    for (int level = 0; level < 3000; ++level)
        deep += "<table><tr><td>";
    deep += "deepest words";
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString outside = QDir(rig.folder.path()).filePath("outside.png");
    ASSERT_TRUE(picture.save(outside));
    ASSERT_TRUE(picture.save(QDir(getTempDir()).filePath("inside.png")));
    const QString pictures = QStringLiteral("<p>pictures <img src=\"inside.png\"> <img src=\"%1\"> <img src=\"%2\"> "
                                            "<img src=\"%3/outside.png\"></p>")
                                 .arg(outside, QUrl::fromLocalFile(outside).toString(),
                                      QDir(getTempDir()).relativeFilePath(rig.folder.path()));
    const QList<std::pair<QString, QString>> bodies{
        {"Nested", QString::fromUtf8(nested.readAll()) + "nested words"},
        {"Deep", deep},
        {"Long", "<p>" + QString(256 * 1024, 'w') + "</p>"},
        {"Plain long", QString(256 * 1024, 'p')},
        {"Pictures", pictures},
    };
    for (int i = 0; i < bodies.size(); ++i)
        rig.notes->addNote(note(i + 1, bodies[i].first, bodies[i].second));
    rig.notes->beginSearch(QString());
    rig.mode("NOTES");
    auto *table = rig.window.findChild<FRTableView *>("noteList");
    auto *view = rig.window.findChild<QWidget *>("noteArea")->findChild<FRWebView *>();
    ASSERT_TRUE(table && view);
    const QString notice = WrittenHTML::flattenedNotice();
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        table->selectRow(row);
        const QString title = table->model()->index(row, 1).data().toString();
        // A long body is read on a worker: the viewer shows it once that is done.
        EXPECT_TRUE(waitUntil([&] { return !view->toPlainText().isEmpty(); }, 30000)) << qPrintable(title);
        const QString shown = view->toPlainText();
        EXPECT_EQ(shown.startsWith(notice), title != "Pictures") << qPrintable(title);
        if (title == "Deep") {
            EXPECT_TRUE(shown.endsWith("deepest words"));
        }
        if (title == "Long") {
            // Cut where its plain layout stays cheap, and the cut marked.
            const qsizetype kept = shown.mid(notice.size()).count('w');
            EXPECT_TRUE(kept > WrittenHTML::kMaxFlattened - 100 && kept <= WrittenHTML::kMaxFlattened) << kept;
            EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
        }
        if (title == "Pictures") {
            // The picture itself, not the one of a missing file.
            const auto loaded = [&](const QUrl &url) {
                const QVariant data = view->document()->resource(QTextDocument::ImageResource, url);
                const QImage shown = data.typeId() == QMetaType::QPixmap  ? data.value<QPixmap>().toImage()
                                     : data.typeId() == QMetaType::QImage ? data.value<QImage>()
                                                                          : QImage::fromData(data.toByteArray());
                return shown.size() == picture.size();
            };
            EXPECT_TRUE(loaded(QUrl("inside.png")));
            EXPECT_FALSE(loaded(QUrl(outside)));
            EXPECT_FALSE(loaded(QUrl::fromLocalFile(outside)));
            EXPECT_FALSE(loaded(QUrl(QDir(getTempDir()).relativeFilePath(rig.folder.path()) + "/outside.png")));
        }
    }

    table->selectAll();
    const Pdf pdf = rig.saveAsPDF("Notes");
    for (const char *words : {"nested words", "deepest words", "pictures"})
        EXPECT_TRUE(pdf.text.contains(QLatin1String(words))) << words;
    EXPECT_EQ(pdf.text.count(notice.left(30)), 4);
    // One picture printed: the one inside the folder (the others as missing files).
    const QString images = run("pdfimages", {"-list", QDir(rig.folder.path()).filePath("Notes.pdf")});
    EXPECT_EQ(images.count(QRegularExpression("\\bimage\\s+60\\s+40\\b")), 1) << qPrintable(images);
}

// Three notes printed together, each ending inside an attribute its body never closes (as the
// printout of a note with tables ends before the next note's heading): each is its own closed
// tree, so no note nests inside the one before and Save as PDF finishes at once with every
// note's heading and words. Tables three thousand deep, spelled as only one parser reads them,
// print too, as text.
TEST(Printing, NotesThatLeaveMarkupOpenPrintTogetherEachOnItsOwn)
{
    WindowRig rig;
    QFile printout(fixturePath("window/fuzz/note_layout/printout-unclosed-3-notes.html"));
    ASSERT_TRUE(printout.open(QIODevice::ReadOnly));
    // The first note's body, as the printout shows it: from its heading's end into the
    // attribute (the closing tags after it were the printout's own).
    const QString shown = QString::fromUtf8(printout.readAll());
    const qsizetype start = shown.indexOf("</p>") + 4;
    const QString body = shown.mid(start, shown.indexOf("title=\"", start) + 7 - start);
    ASSERT_TRUE(body.startsWith("<table>") && body.endsWith("x<td title=\"")) << qPrintable(body);
    for (int i = 0; i < 3; ++i)
        rig.notes->addNote(note(i + 1, QStringLiteral("Unclosed%1").arg(i), body));
    rig.notes->beginSearch(QString());
    auto *table = rig.everyNoteChosen();
    ASSERT_TRUE(table);
    const Pdf pdf = rig.saveAsPDF("Notes");
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(pdf.text.contains(QStringLiteral("Note: Unclosed%1").arg(i))) << i;
    EXPECT_EQ(pdf.text.count(QRegularExpression("\\bx\\b")), 3);

    QString deep;
    for (int level = 0; level < 3000; ++level)
        deep += "<\ntable><\ntr><\ntd>";
    rig.notes->addNote(note(4, "Deep", deep + "deepest words"));
    rig.notes->beginSearch(QString());
    table->clearSelection();
    QFile::remove(QDir(rig.folder.path()).filePath("Notes.pdf"));
    const Pdf all = rig.saveAsPDF("Notes");
    EXPECT_TRUE(all.text.contains("deepest words"));
    EXPECT_TRUE(all.text.contains("Note: Unclosed2"));
}

namespace {

// Notes tall enough that together they are past the 2^25 points the text layout counts in
// (so printed as one document they made one page, reported as written), each an ordinary note
// of sixteen pictures the window lays out without measuring it first.
constexpr int kTallNotes = 1200;
constexpr int kTallPictures = 16;
constexpr int kTallPicture = 1800;

void addTallNotes(NotesDataController &notes)
{
    QString pictures;
    for (int i = 0; i < kTallPictures; ++i)
        pictures += QStringLiteral("<img src=\"tall.png\" width=\"20\" height=\"%1\"><br>").arg(kTallPicture);
    for (int i = 1; i <= kTallNotes; ++i)
        notes.addNote(note(i, QStringLiteral("Tall %1").arg(i),
                           QStringLiteral("<p>top of %1</p><p>%2</p><p>end of note %1</p>").arg(i).arg(pictures)));
    notes.beginSearch(QString());
}

// The longest the window's main thread may go without turning its event loop.
constexpr qint64 kHeldBoundMs = 1000;

// Every note of the list selected and saved as "Notes.pdf" through the panel while the
// window's main thread is timed: the path once written and the window idle again (empty when
// it was not written). The main thread is never held meanwhile.
QString saveAllNotesWithoutHoldingTheWindow(WindowRig &rig)
{
    if (!rig.everyNoteChosen()) {
        ADD_FAILURE() << "no notes table";
        return {};
    }
    MainThreadWatchdog watchdog;
    const QString path = rig.beginSaveAsPDF("Notes");
    // 30,000 pages: 41 s on a quiet machine, over 600 s on a loaded one; given up just
    // before the test's own time limit (LongTests.cmake).
    if (path.isEmpty() || !waitUntil([&] { return QFileInfo::exists(path) && !rig.window.running(); }, 1500000)) {
        ADD_FAILURE() << "the PDF was not written";
        return {};
    }
    EXPECT_LT(watchdog.worstLateMs(), kHeldBoundMs) << "while the PDF was written; by the clock "
                                                    << watchdog.worstWallLateMs() << " ms, on a core "
                                                    << watchdog.worstOnCoreMs() << " ms";
    // The main thread's own work in any one hold, which a busy machine does not stretch.
    EXPECT_LT(watchdog.worstOnCoreMs(), kHeldBoundMs) << "of the main thread's processor time at once";
    return path;
}

} // namespace

// Such notes saved as one PDF: every page of every note is there, down to the last note's last
// words, and the window's main thread is never held while the PDF is written.
TEST(Printing, NotesTallerTogetherThanTheLayoutCanCountPrintWholeWithoutHoldingTheWindow)
{
    WindowRig rig;
    PageSetup{QStringLiteral("Tabloid"), false}.makeShared(); // the tallest page: the fewest pages
    addTallNotes(*rig.notes);
    const QString path = saveAllNotesWithoutHoldingTheWindow(rig);
    ASSERT_FALSE(path.isEmpty());

    const FRViewPrintable::PageGeometry page = FRViewPrintable::pageGeometry(QSizeF(792, 1224));
    const double tall = double(kTallNotes) * kTallPictures * kTallPicture;
    ASSERT_GT(tall, double(1 << 25));
    const int atLeast = int(tall / page.content().height());
    // The readers go through all 30,000 pages' index first: over half a minute on a busy machine.
    const QString info = run("pdfinfo", {path}, 600000);
    const int pages = QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt();
    EXPECT_GT(pages, atLeast);
    EXPECT_LT(pages, atLeast * 1.05);
    const QString last = run("pdftotext", {"-f", QString::number(pages), "-l", QString::number(pages), path, "-"}, 600000);
    EXPECT_TRUE(last.contains("end of note 1")) << qPrintable(last); // the oldest note prints last
    EXPECT_TRUE(last.contains(pageNumber(pages)));
    const QString text = run("pdftotext", {path, "-"}, 600000);
    for (int i = 1; i <= kTallNotes; ++i) {
        EXPECT_TRUE(text.contains(QStringLiteral("Note: Tall %1\n").arg(i))) << i;
        EXPECT_TRUE(text.contains(QStringLiteral("end of note %1\n").arg(i))) << i;
    }
}

// Cancel on the progress sheet while notes are saved as a PDF ends it between two steps of a
// note's layout or two pages: the sheet goes, nothing is left in the folder (no PDF, no part
// of one) and no error is shown for what the person asked.
TEST(Printing, CancelOnTheProgressSheetEndsANotesPrintoutWithNothingWritten)
{
    WindowRig rig;
    // Many ordinary notes of six hundred lines: none is measured first, so the sheet says
    // "Generating PDF..." from the start to the end.
    QString lines;
    for (int line = 0; line < 600; ++line)
        lines += QStringLiteral("line %1 of a long plain note\n").arg(line);
    for (int i = 1; i <= 500; ++i)
        rig.notes->addNote(note(i, QStringLiteral("Plain %1").arg(i), lines));
    rig.notes->beginSearch(QString());
    auto *table = rig.everyNoteChosen();
    ASSERT_TRUE(table);
    const QString path = rig.beginSaveAsPDF("Notes");
    ASSERT_FALSE(path.isEmpty());
    TransferStatusSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = rig.window.statusSheet();
        return sheet && sheet->isVisible() && sheet->statusCancelButton->isEnabled();
    }, 60000)) << (sheet ? qPrintable(sheet->statusSheetText->text()) : "no sheet");
    EXPECT_EQ(sheet->statusSheetText->text(), "Generating PDF...");
    EXPECT_EQ(sheet->statusCancelButton->text(), "Cancel");
    screenshot(sheet, QStringLiteral("notes-pdf-progress-cancel"));
    sheet->statusCancelButton->click();
    ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible() && !rig.window.running(); }, 60000));
    EXPECT_EQ(QDir(rig.folder.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
    EXPECT_EQ(rig.window.findChild<QMessageBox *>("printErrorSheet"), nullptr);
}

// Emoji print as a person sees them in the note viewer, in a note's text and in a table's cell:
// between the words around each emoji drawn by the colour font, the page shows colour (that
// font's glyphs alone draw nothing on a PDF), and the notes follow one another on the page.
TEST(Printing, EmojiInNotesPrintInColourWhereTheirTextIs)
{
    WindowRig rig;
    rig.notes->addNote(note(1, "Plain", QString::fromUtf8("left \xF0\x9F\x9A\x80 right\nlater \xF0\x9F\x8D\x8B lemon")));
    rig.notes->addNote(
        note(2, "Table", QString::fromUtf8("<table><tr><td>cell</td><td>\xF0\x9F\x8E\x89 end</td></tr></table>")));
    rig.notes->beginSearch(QString());
    auto *table = rig.everyNoteChosen();
    ASSERT_TRUE(table);
    rig.saveAsPDF("Notes");
    const QString path = QDir(rig.folder.path()).filePath("Notes.pdf");
    const QList<PdfWordPage> pages = pdfWords(path);
    ASSERT_EQ(pages.size(), 1);
    QProcess render;
    render.start("pdftoppm", {"-r", "72", "-png", "-singlefile", path, QDir(rig.folder.path()).filePath("page")});
    ASSERT_TRUE(render.waitForFinished(60000));
    const QImage shown(QDir(rig.folder.path()).filePath("page.png"));
    ASSERT_FALSE(shown.isNull());
    const auto vividIn = [&](const QRectF &box) {
        int vivid = 0;
        const QRect pixels = box.toAlignedRect().intersected(shown.rect());
        for (int y = pixels.top(); y <= pixels.bottom(); ++y)
            for (int x = pixels.left(); x <= pixels.right(); ++x) {
                const QColor c = shown.pixelColor(x, y);
                vivid += c.hsvSaturation() > 100 && c.value() > 80 ? 1 : 0;
            }
        return vivid;
    };
    const auto word = [&](const QString &text) {
        for (const PdfWord &w : pages.first().words)
            if (w.text == text)
                return w.box;
        return QRectF();
    };
    // Each note below the one before, never over it.
    EXPECT_GT(word("later").top(), word("cell").bottom());
    for (const auto &[before, after] : {std::pair{"left", "right"}, {"later", "lemon"}, {"cell", "end"}}) {
        SCOPED_TRACE(before);
        const QRectF left = word(before), right = word(after);
        ASSERT_FALSE(left.isNull() || right.isNull());
        EXPECT_EQ(vividIn(left), 0); // the words stay black
        const QRectF gap(QPointF(left.right(), left.top()), QPointF(right.left(), left.bottom()));
        ASSERT_GT(gap.width(), left.height() / 2);
        EXPECT_GT(vividIn(gap), gap.width() * gap.height() / 25);
    }
}

// Large notes saved as one PDF through the window, as a person found the window held for seconds
// while they were written: 21 notes of 5,000 words and 21 plain notes of 20,000 lines. The
// window's main thread is never held while the PDF is written.
TEST(Printing, LargeNotesSavedAsPDFNeverHoldTheWindow)
{
    WindowRig rig;
    QString words, lines;
    for (int word = 0; word < 5000; ++word)
        words += QStringLiteral("word%1 ").arg(word);
    for (int line = 0; line < 20000; ++line)
        lines += QStringLiteral("line %1 of a plain note\n").arg(line);
    for (int i = 1; i <= 21; ++i) {
        rig.notes->addNote(note(i, QStringLiteral("Words %1").arg(i), QStringLiteral("<p>%1</p>").arg(words)));
        rig.notes->addNote(note(100 + i, QStringLiteral("Lines %1").arg(i), lines));
    }
    rig.notes->beginSearch(QString());
    const QString path = saveAllNotesWithoutHoldingTheWindow(rig);
    ASSERT_FALSE(path.isEmpty());
    const QString info = run("pdfinfo", {path});
    EXPECT_GT(QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(info).captured(1).toInt(), 21 * 2);
}
