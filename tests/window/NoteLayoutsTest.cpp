// Notes shown, zoomed, resized, edited and printed as a person does, on older phones whose notes
// database holds them: the window's main thread is never held for a second, every ordinary note
// (a long table, many pictures, a long essay with pictures, a long list) is shown formatted and
// edited whole on a busy machine, and no editor offers less than the whole note for saving.

#include "NotesViewerRig.h"
#include "Screenshot.h"
#include "SqlDatabase.h"

#include "shell/DeviceTempFolder.h"
#include "window/NoteEditSheet.h"
#include "window/NotePictures.h"
#include "window/NoteViewerLayout.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <QTextTable>
#include <QWheelEvent>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The Qt warnings of a thread's misuse seen while it is alive (a timer started, or an object
// used, on a thread Qt cannot run it on), from any thread; every message still reaches the
// handler before it.
class ThreadWarnings
{
public:
    ThreadWarnings() { sPrevious = qInstallMessageHandler(&ThreadWarnings::handle); }
    ~ThreadWarnings() { qInstallMessageHandler(sPrevious); }
    static QStringList seen()
    {
        const std::lock_guard<std::mutex> lock(sLock);
        return sSeen;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (type != QtDebugMsg && type != QtInfoMsg
            && (message.contains(QLatin1String("thread"), Qt::CaseInsensitive)
                || message.contains(QLatin1String("timer"), Qt::CaseInsensitive))) {
            const std::lock_guard<std::mutex> lock(sLock);
            sSeen.append(message);
        }
        if (sPrevious)
            sPrevious(type, context, message);
    }

    static inline std::mutex sLock;
    static inline QStringList sSeen;
    static inline QtMessageHandler sPrevious = nullptr;
};

// What a document holds of a body's markup.
struct Shape
{
    int tableRows = 0; // of its longest table
    int pictures = 0;
    int listItems = 0;
};

Shape shapeOf(const QTextDocument &document)
{
    Shape shape;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        if (const QTextTable *table = QTextCursor(block).currentTable())
            shape.tableRows = std::max(shape.tableRows, table->rows());
        if (block.textList())
            ++shape.listItems;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                shape.pictures += int(it.fragment().length());
        }
    }
    return shape;
}

// A file of the measuring's and the layout's fuzz corpus, or of the bodies kept beside it.
QByteArray corpusBody(const QString &name)
{
    QFile file(fixturePath(QStringLiteral("window/fuzz/note_layout/") + name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An essay of some 62 KB, as pasted from a word processor, with five pictures among its
// paragraphs; it ends in the word "coda".
QByteArray essayWithPictures()
{
    static const char *const kWords[] = {"the",   "light",  "over",  "harbour", "evening", "walked", "slowly",
                                         "along", "a",      "quiet", "street",  "where",   "we",     "once",
                                         "lived", "summer", "rain",  "window",  "letters", "kept"};
    QByteArray html;
    int word = 0;
    for (int paragraph = 0; html.size() < 62000; ++paragraph) {
        html += "<p>";
        for (int i = 0; i < 90; ++i)
            html += QByteArray(kWords[(word++ * 7) % 20]) + ' ';
        html += "</p>";
        if (paragraph % 12 == 5 && html.count("<img") < 5)
            html += "<p><img src=\"photo" + QByteArray::number(paragraph) + ".jpg\" width=\"1200\" height=\"900\"></p>";
    }
    return html + "<p>coda</p>";
}

QByteArray longList()
{
    QByteArray html = "<ul>";
    for (int i = 1; i <= 1000; ++i)
        html += "<li>item " + QByteArray::number(i) + " of the list</li>";
    return html + "</ul>";
}

// Keeps every processor of the machine busy while it lives, as other programs would.
class BusyMachine
{
public:
    BusyMachine()
    {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            mThreads.emplace_back([this] {
                volatile unsigned long spin = 0;
                while (!mStop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
    }
    ~BusyMachine()
    {
        mStop.store(true);
        for (std::thread &thread : mThreads)
            thread.join();
    }

private:
    std::atomic<bool> mStop{false};
    std::vector<std::thread> mThreads;
};

void ctrlWheel(FRWebView &view, int notches)
{
    const QPointF at(view.viewport()->width() / 2.0, view.viewport()->height() / 2.0);
    QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view.viewport(), &wheel);
}

// The width the viewer wraps a note at that is not plainly cheap: its own, never narrower than
// the narrow width the estimate reckons at.
int wrapWidthFor(const FRWebView &view)
{
    return std::max(view.viewport()->width(), int(NoteVerdict::kNarrowWidth));
}


// A camera's photograph, 4000 x 3000 (12 megapixels) as a phone's JPEG, written once for the
// test program.
QString cameraPhoto()
{
    static QTemporaryDir folder;
    static const QString path = [] {
        QImage image(4000, 3000, QImage::Format_RGB32);
        QPainter painter(&image);
        QLinearGradient sky(0, 0, 4000, 3000);
        sky.setColorAt(0, QColor(40, 90, 160));
        sky.setColorAt(1, QColor(230, 180, 90));
        painter.fillRect(image.rect(), sky);
        for (int i = 0; i < 3000; i += 9)
            painter.drawLine(0, i, 4000, 3000 - i);
        painter.end();
        const QString file = folder.filePath(QStringLiteral("camera.jpg"));
        return image.save(file, "JPEG", 80) ? file : QString();
    }();
    return path;
}

// The phone's photos `names`, where its notes' pictures are (the phone's temporary folder).
bool placePhotos(const QStringList &names)
{
    for (const QString &name : names) {
        const QString path = DeviceTempFolder::path() + name;
        QFile::remove(path);
        if (cameraPhoto().isEmpty() || !QFile::copy(cameraPhoto(), path))
            return false;
    }
    return true;
}

// Each picture of a document is given to it decoded at the size it is drawn at (never the
// file for the document to decode, nor its placeholder any longer): so many of them.
int picturesGivenDecoded(QTextDocument &document)
{
    int given = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextImageFormat image = it.fragment().charFormat().toImageFormat();
            if (!image.isValid())
                continue;
            // Given as the view's text layout takes it as it is: a pixmap.
            const QVariant picture = document.resource(QTextDocument::ImageResource, QUrl(image.name()));
            const QImage decoded = picture.value<QPixmap>().toImage().convertToFormat(QImage::Format_RGB32);
            const QSize size(qRound(image.width()), qRound(image.height()));
            if (picture.typeId() == QMetaType::QPixmap && decoded.size() == size
                && decoded != NotePictures::placeholder(image.name(), size).convertToFormat(QImage::Format_RGB32))
                ++given;
        }
    }
    return given;
}

// Three notes of camera photos: one drawn at its own size, seven in the spelling the
// program's own writer gives a note's attachments, sixteen at 200 x 150.
QList<std::pair<QByteArray, QByteArray>> photoNotes(QStringList &photos)
{
    QByteArray one = "<div>Before the photo</div><div><img src=\"one.jpg\"></div><div>After one</div>";
    photos << QStringLiteral("one.jpg");
    QByteArray seven = "<p>Seven photos</p>";
    for (int i = 0; i < 7; ++i) {
        seven += "<p><img alt=\"Attachment\" style=\"width:90%;\" src=\"seven-" + QByteArray::number(i) + ".jpg\"></p>";
        photos << QStringLiteral("seven-%1.jpg").arg(i);
    }
    seven += "<p>After seven</p>";
    QByteArray sixteen = "<div>Sixteen photos</div><div>";
    for (int i = 0; i < 16; ++i) {
        sixteen += "<img src=\"sixteen-" + QByteArray::number(i) + ".jpg\" width=\"200\" height=\"150\">";
        photos << QStringLiteral("sixteen-%1.jpg").arg(i);
    }
    sixteen += "</div><div>After sixteen</div>";
    return {{"One photo", one}, {"Seven photos", seven}, {"Sixteen photos", sixteen}};
}

} // namespace

// A plain note of 90 KB ('ab ' 30,000 times), shown, then zoomed in with a fast spin of the
// wheel (Ctrl held) and out again, then a table of 300 rows shown and the window made narrower
// and wider: the window's main thread is never held for a second, the zoom stops at its bound,
// and the note's lines follow the view's width.
TEST(NoteLayouts, ZoomingAndResizingALargeNoteNeverHoldTheWindow)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QByteArray body = corpusBody(QStringLiteral("plain-zoomed-90k.txt"));
    ASSERT_EQ(body.size(), 90000);
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Zoomed", body}, {"Table", corpusBody(QStringLiteral("ordinary-table-300-rows.html"))}}),
                                   4));
    MainThreadWatchdog watchdog;
    ASSERT_TRUE(select(rig, 0));
    EXPECT_TRUE(rig.view->toPlainText().contains(QLatin1String("ab ab ab")));
    const qreal base = rig.view->font().pointSizeF();

    ctrlWheel(*rig.view, 200);
    EXPECT_TRUE(waitUntil([&] { return rig.view->font().pointSizeF() == base + NoteViewerLayout::kMostZoomIn; },
                          kLiveDeviceWaitMs))
        << rig.view->font().pointSizeF();
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "zoomed in";
    screenshot(&rig.window, QStringLiteral("note-zoomed-in"));
    ctrlWheel(*rig.view, -1);
    EXPECT_TRUE(waitUntil([&] { return rig.view->font().pointSizeF() == base + NoteViewerLayout::kMostZoomIn - 1; },
                          kLiveDeviceWaitMs));
    ctrlWheel(*rig.view, -200);
    EXPECT_TRUE(waitUntil([&] { return rig.view->font().pointSizeF() == base + NoteViewerLayout::kMostZoomOut; },
                          kLiveDeviceWaitMs));
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "zoomed out";

    // Resized, a table of 300 rows (measured too, and well within its budget in any width).
    ASSERT_TRUE(select(rig, 1));
    ASSERT_EQ(rig.table->model()->index(1, 1).data().toString(), QStringLiteral("Table"));
    ASSERT_EQ(rig.view->lineWrapMode(), QTextEdit::FixedPixelWidth);
    for (const int width : {700, 1400, 900}) {
        rig.window.resize(width, rig.window.height());
        EXPECT_TRUE(waitUntil([&] { return rig.view->lineWrapColumnOrWidth() == wrapWidthFor(*rig.view); },
                              kLiveDeviceWaitMs))
            << width << ": " << rig.view->lineWrapColumnOrWidth() << " for " << rig.view->viewport()->width();
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "resized to " << width;
    }
    EXPECT_TRUE(rig.view->toPlainText().contains(QLatin1String("row 299 right")));
}

// Notes of 99,000 line breaks (plain) and of 30,000 lines ended by <br>: each shown, then
// opened in the editor, without the window's main thread held for a second; shown cut, the
// editor only shows it, says why above it, and offers nothing to save; saved as PDF together,
// both are printed flattened. The plain note is doubtful, and its layout takes the measuring
// child several times its budget: with a budget as long as the child's deadline it would be
// laid out as it is on every road, on the main thread.
TEST(NoteLayouts, NotesOfManyLineBreaksAreShownAndOpenedInTheEditorWithoutHoldingTheWindow)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QList<std::pair<QByteArray, QByteArray>> bodies{
        {"Plain breaks", corpusBody(QStringLiteral("plain-line-breaks-99000.txt"))},
        {"Markup breaks", corpusBody(QStringLiteral("line-breaks-in-markup-30000.html"))}};
    ASSERT_EQ(bodies[0].second.count('\n'), 99000);
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   4));
    for (int row = 0; row < 2; ++row) {
        const QString title = rig.table->model()->index(row, 1).data().toString();
        SCOPED_TRACE(title.toStdString());
        MainThreadWatchdog watchdog;
        ASSERT_TRUE(select(rig, row));
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "shown";
        EXPECT_TRUE(rig.view->toPlainText().startsWith(WrittenHTML::flattenedNotice()));
        watchdog.reset();
        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "in the editor";
        EXPECT_TRUE(sheet->editSheetReason->isVisible());
        EXPECT_FALSE(sheet->editSheetReason->text().isEmpty());
        EXPECT_FALSE(sheet->okButton->isEnabled());
        EXPECT_TRUE(sheet->editSheetWeb->isReadOnly());
        closeEditor(sheet);
    }

    const QAbstractItemModel *rows = rig.table->model();
    rig.table->selectionModel()->select(QItemSelection(rows->index(0, 0), rows->index(1, 0)),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    MainThreadWatchdog watchdog;
    QTemporaryDir folder;
    const QString pdf = rig.saveAsPDF(folder.path());
    EXPECT_EQ(pdf.count(QLatin1String("without its formatting")), 2) << qPrintable(pdf.left(400));
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "saved as PDF, " << watchdog.worstWallLateMs()
                                                    << " ms by the clock, at most " << watchdog.worstOnCoreMs()
                                                    << " ms on a core at once";
}

// A note of 100 large pictures opened in the editor when its layout cannot be measured (the
// measuring program cannot start): the editor never holds an empty or flattened copy with OK
// on; it shows what it can, says why it cannot edit, and nothing reaches the phone.
TEST(NoteLayouts, AnEditorWhoseMeasuringFailedNeverOffersLessThanTheNote)
{
    // Whatever ran before in this process: measuring children kept idle are of another
    // program, and no earlier test measured this very body.
    qputenv("QUILLON_NOTE_LAYOUT_PROGRAM", "/nonexistent/quillon-note-layout");
    const auto restore = qScopeGuard([] { qunsetenv("QUILLON_NOTE_LAYOUT_PROGRAM"); });
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QByteArray pictures = corpusBody(QStringLiteral("100-large-pictures.html"))
                                + "<p>Measuring failed " + QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + "</p>";
    ASSERT_EQ(pictures.count("<img"), 100);
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Pictures", pictures}}),
                                   3));
    const QStringList before = sqlRows(rig.notesDb(), "SELECT data FROM note_bodies ORDER BY note_id");
    ASSERT_TRUE(select(rig, 0));
    QPointer<NoteEditSheet> sheet = rig.openEditor();
    ASSERT_TRUE(sheet);
    if (sheet->okButton->isEnabled())
        EXPECT_EQ(shapeOf(*sheet->editSheetWeb->document()).pictures, 100);
    else
        EXPECT_TRUE(sheet->editSheetReason->isVisible());
    screenshot(sheet, QStringLiteral("note-editor-only-shows"));
    EXPECT_FALSE(sheet->okButton->isEnabled()) << "no measuring, no layout to trust";
    EXPECT_TRUE(sheet->editSheetWeb->isReadOnly());
    sheet->okButton->click(); // disabled: nothing happens
    EXPECT_TRUE(sheet && sheet->isVisible());
    EXPECT_TRUE(rig.window.syncList().isEmpty());
    EXPECT_EQ(sqlRows(rig.notesDb(), "SELECT data FROM note_bodies ORDER BY note_id"), before);
    if (sheet)
        closeEditor(sheet);
}

// Ordinary notes on a busy machine (every processor kept busy by other work): a table of 300
// rows, 100 large pictures, a 62 KB essay with 5 pictures and a list of 1,000 items are each
// shown formatted at their top, opened in the editor formatted and editable, and printed
// formatted; the table and the pictures, edited and saved, reach the phone whole.
TEST(NoteLayouts, OrdinaryNotesAreShownAndEditedWholeOnABusyMachine)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QList<std::pair<QByteArray, QByteArray>> bodies{
        {"Table", corpusBody(QStringLiteral("ordinary-table-300-rows.html"))},
        {"Pictures", corpusBody(QStringLiteral("100-large-pictures.html"))},
        {"Essay", essayWithPictures()},
        {"List", longList()}};
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   6));
    const BusyMachine busy;
    const ThreadWarnings warnings;
    const auto expectWhole = [](const QTextDocument &document, const QString &title) {
        const Shape shape = shapeOf(document);
        if (title == QLatin1String("Table")) {
            EXPECT_EQ(shape.tableRows, 300);
            EXPECT_TRUE(document.toPlainText().contains(QLatin1String("row 299 right")));
        } else if (title == QLatin1String("Pictures")) {
            EXPECT_EQ(shape.pictures, 100);
        } else if (title == QLatin1String("Essay")) {
            EXPECT_EQ(shape.pictures, 5);
            EXPECT_TRUE(document.toPlainText().endsWith(QLatin1String("coda")));
        } else {
            EXPECT_EQ(shape.listItems, 1000);
        }
        EXPECT_FALSE(document.toPlainText().startsWith(WrittenHTML::flattenedNotice()));
    };
    MainThreadWatchdog watchdog;
    for (int row = 0; row < int(bodies.size()); ++row) {
        const QString title = rig.table->model()->index(row, 1).data().toString();
        SCOPED_TRACE(title.toStdString());
        // The last note scrolled to its end first: the next opens at its top all the same.
        rig.view->verticalScrollBar()->setValue(rig.view->verticalScrollBar()->maximum());
        ASSERT_TRUE(select(rig, row));
        expectWhole(*rig.view->document(), title);
        EXPECT_EQ(rig.view->verticalScrollBar()->value(), 0);
        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        EXPECT_TRUE(sheet->okButton->isEnabled());
        EXPECT_FALSE(sheet->editSheetWeb->isReadOnly());
        EXPECT_FALSE(sheet->editSheetReason->isVisible());
        expectWhole(*sheet->editSheetWeb->document(), title);
        screenshot(sheet, QStringLiteral("note-editor-") + title);
        if ((title == QLatin1String("Table") || title == QLatin1String("Pictures")) && sheet->okButton->isEnabled()) {
            QTextCursor(sheet->editSheetWeb->document()).insertText(QStringLiteral("Edited "));
            sheet->okButton->click();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        } else {
            closeEditor(sheet);
        }
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs);
    }
    rig.window.apply();
    ASSERT_TRUE(waitUntil([&] { return !rig.window.applying() && rig.window.syncList().isEmpty(); }, kLiveDeviceWaitMs));
    const QStringList saved =
        sqlRows(rig.notesDb(), "SELECT data FROM note_bodies, Note WHERE note_id = Note.ROWID AND title IN "
                                "('Table', 'Pictures') ORDER BY title");
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved[0].count(QLatin1String("<img")), 100);
    EXPECT_TRUE(saved[0].contains(QLatin1String("Edited")));
    EXPECT_TRUE(saved[1].contains(QLatin1String("Edited")));
    EXPECT_EQ(saved[1].count(QLatin1String("<tr>")), 300);
    EXPECT_EQ(saved[1].count(QLatin1String("<td>")), 600);
    EXPECT_TRUE(saved[1].contains(QLatin1String("row 299 right")));

    // The four, printed together (the phone's own two notes, one of them flattened, left out).
    const QAbstractItemModel *rows = rig.table->model();
    rig.table->selectionModel()->select(QItemSelection(rows->index(0, 0), rows->index(int(bodies.size()) - 1, 0)),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTemporaryDir folder;
    const QString pdf = rig.saveAsPDF(folder.path());
    EXPECT_FALSE(pdf.contains(QLatin1String("without its formatting")));
    for (const char *words : {"row 299 right", "coda", "item 1000 of the list"})
        EXPECT_TRUE(pdf.contains(QLatin1String(words))) << words;
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "printed";
    // Shown, edited and printed on threads that can keep what Qt starts on them.
    EXPECT_TRUE(ThreadWarnings::seen().isEmpty()) << qPrintable(ThreadWarnings::seen().join(QLatin1Char('\n')));
}

// Notes of 1, 7 and 16 camera photos (12 megapixels each) shown, edited, saved as PDF and
// copied as a person does: no road holds the window's main thread for a second, every picture
// is shown (given to the document decoded at the size it is drawn at), and the editor takes
// edits.
TEST(NoteLayouts, NotesOfCameraPhotosNeverHoldTheWindow)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    ASSERT_FALSE(cameraPhoto().isEmpty());
    QStringList photos;
    const QList<std::pair<QByteArray, QByteArray>> bodies = photoNotes(photos);
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   5));
    ASSERT_TRUE(placePhotos(photos));
    // One of the phone's own notes first, so each photo note is read with its photos there.
    ASSERT_TRUE(select(rig, 4));
    const QList<int> counts{1, 7, 16};
    MainThreadWatchdog watchdog;
    for (int row = 0; row < 3; ++row) {
        const QString title = rig.table->model()->index(row, 1).data().toString();
        SCOPED_TRACE(title.toStdString());
        ASSERT_EQ(title, QString::fromUtf8(bodies[row].first));
        watchdog.reset();
        ASSERT_TRUE(select(rig, row));
        rig.view->viewport()->repaint();
        EXPECT_EQ(shapeOf(*rig.view->document()).pictures, counts[row]);
        // The text first; the pictures as they are decoded.
        EXPECT_TRUE(waitUntil([&] { return picturesGivenDecoded(*rig.view->document()) == counts[row]; },
                              kLiveDeviceWaitMs));
        rig.view->viewport()->repaint();
        EXPECT_FALSE(rig.view->toPlainText().startsWith(WrittenHTML::flattenedNotice()));
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "shown, " << watchdog.worstWallLateMs() << " ms by the clock";

        watchdog.reset();
        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        sheet->editSheetWeb->viewport()->repaint();
        EXPECT_TRUE(sheet->okButton->isEnabled());
        EXPECT_TRUE(waitUntil([&] { return picturesGivenDecoded(*sheet->editSheetWeb->document()) == counts[row]; },
                              kLiveDeviceWaitMs));
        sheet->editSheetWeb->viewport()->repaint();
        screenshot(sheet, QStringLiteral("note-editor-photos-%1").arg(counts[row]));
        closeEditor(sheet);
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "in the editor, " << watchdog.worstWallLateMs() << " ms by the clock";
    }

    const QAbstractItemModel *rows = rig.table->model();
    rig.table->selectionModel()->select(QItemSelection(rows->index(0, 0), rows->index(2, 0)),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    watchdog.reset();
    QTemporaryDir folder;
    const QString pdf = rig.saveAsPDF(folder.path());
    for (const char *words : {"After one", "After seven", "After sixteen"})
        EXPECT_TRUE(pdf.contains(QLatin1String(words))) << words;
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "saved as PDF, " << watchdog.worstWallLateMs() << " ms by the clock";

    watchdog.reset();
    QClipboard *clipboard = QApplication::clipboard();
    clipboard->clear();
    rig.window.performCommand("copy:");
    EXPECT_TRUE(waitUntil([&] { return clipboard->mimeData() && clipboard->mimeData()->text().contains("After sixteen"); },
                          kLiveDeviceWaitMs));
    EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "copied, " << watchdog.worstWallLateMs() << " ms by the clock";
}

// A note whose 47,000 line breaks are kept by its style (white-space: pre-wrap, as a pasted text
// keeps them) is weighed as a <pre> is: shown and opened in the editor without the window's
// main thread held for a second.
TEST(NoteLayouts, ANoteOfLinesKeptByItsStyleIsWeighedAsPreformatted)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    // Short enough a text to be cheap but for its line breaks.
    const QByteArray lines = "Kept lines" + QByteArray(47000, '\n') + "end";
    const QList<std::pair<QByteArray, QByteArray>> bodies{
        {"Pre-wrap", "<div style=\"white-space: pre-wrap\">" + lines + "</div>"},
        {"Pre-line", "<div style=\"white-space:pre-line\">" + lines + "</div>"}};
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")), bodies),
                                   4));
    ASSERT_TRUE(select(rig, 3));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(rig.table->model()->index(row, 1).data().toString().toStdString());
        MainThreadWatchdog watchdog;
        ASSERT_TRUE(select(rig, row));
        rig.view->viewport()->repaint();
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "shown, " << watchdog.worstWallLateMs() << " ms by the clock";
        // Not plainly cheap: laid out only at a width whose cost is known, whatever the view's.
        EXPECT_EQ(rig.view->lineWrapMode(), QTextEdit::FixedPixelWidth);
        watchdog.reset();
        QPointer<NoteEditSheet> sheet = rig.openEditor();
        ASSERT_TRUE(sheet);
        sheet->editSheetWeb->viewport()->repaint();
        EXPECT_LT(worstHeldMs(watchdog), kHeldBoundMs) << "in the editor, " << watchdog.worstWallLateMs() << " ms by the clock";
        closeEditor(sheet);
    }
}

// A note with a 24 px heading, a 10 pt aside and a heading of its own level, edited in the
// editor, saved with OK and applied: the phone's notes database holds it with every size.
TEST(NoteLayouts, AnEditedNoteKeepsItsFontSizesOnThePhone)
{
    NotesViewerRig rig;
    ASSERT_TRUE(rig.table && rig.view);
    const QByteArray body = "<div><span style=\"font-size: 24px\">Harbour evening</span></div>"
                            "<div>The light over the harbour.</div>"
                            "<div><span style=\"font-size: 10pt\">an aside</span></div>"
                            "<h1>Chapter two</h1><div>More text.</div>";
    ASSERT_TRUE(rig.showOlderPhone(withNotes(fixturePath(QStringLiteral("window/notes/notes-nested-tables.db")),
                                             {{"Sizes", body}}),
                                   3));
    ASSERT_TRUE(select(rig, 0));
    QPointer<NoteEditSheet> sheet = rig.openEditor();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(sheet->okButton->isEnabled());
    QTextCursor end(sheet->editSheetWeb->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral(" Edited"));
    sheet->okButton->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    rig.window.apply();
    ASSERT_TRUE(waitUntil([&] { return !rig.window.applying() && rig.window.syncList().isEmpty(); }, kLiveDeviceWaitMs));
    const QStringList saved =
        sqlRows(rig.notesDb(), "SELECT data FROM note_bodies, Note WHERE note_id = Note.ROWID AND title = 'Sizes'");
    ASSERT_EQ(saved.size(), 1);
    const QString &html = saved[0];
    EXPECT_TRUE(html.contains(QLatin1String("Edited"))) << qPrintable(html);
    EXPECT_TRUE(html.contains(QLatin1String("<span style=\"font-size: 24px\">Harbour evening</span>"))) << qPrintable(html);
    EXPECT_TRUE(html.contains(QLatin1String("<span style=\"font-size: 10pt\">an aside</span>"))) << qPrintable(html);
    EXPECT_TRUE(html.contains(QLatin1String("<h1>Chapter two</h1>"))) << qPrintable(html);
    EXPECT_FALSE(html.contains(QLatin1String("font-size: 24px\">The light"))) << qPrintable(html);
}
