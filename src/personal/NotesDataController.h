#pragma once
// The notes list of the main window's Notes mode, headless: it loads the device's notes on a
// worker thread (AppController::doGetNotes), shows them through a RecordTableModel sorted
// newest first, searches them on a thread, gives the drag and copy contents and the files
// of a drop, opens or exports a note on double-click, makes new notes from text, and keeps
// the list in step with the edits queued by the window. The widget part
// (personal/ui/NotesListView) connects the table to it.
//
// Threads: every member function on the main thread. Loads and searches run on their own
// threads and hand their results back as immutable lists through queued calls, dropped when
// the device changed or a newer search began; a worker never touches the shown list.

#include "interfaces/ListControllerInterface.h"
#include "personal/FRNoteInfo.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <optional>
#include <memory>

class AppController;
class LoadThreads;
class RecordTableModel;
class WindowInterface;

class NotesDataController : public QObject, public ListControllerInterface
{
    Q_OBJECT

public:
    // The table's columns: the date and the title of each note.
    static inline const QString kDateColumn = QStringLiteral("noteDate");
    static inline const QString kTitleColumn = QStringLiteral("noteTitle");

    explicit NotesDataController(AppController *controller, QObject *parent = nullptr);
    ~NotesDataController() override;

    void setWindow(WindowInterface *window) { mWindow = window; }
    RecordTableModel *model() const { return mModel; }

    // --- The list-controller interface ---------------------------------------------------------
    Kind kind() const override { return Kind::Notes; }
    // Quit: waits for a running load, which uses the device controller, and drops every result.
    void terminate() override;
    bool hasData() const override;
    // A load of the device's notes is under way (drops wait for it: the list is replaced).
    bool loadRunning() const;
    void refreshNotes() override;
    void flush() override;
    void beginSearch(const QString &text) override;
    bool isFinding() const override { return mSearching; }
    void cancelFindString() override;
    int getSelectedItemsCount() const override { return int(getSelectedNotes().size()); }
    int getSelectedDeletableItemsCount() const override { return getSelectedItemsCount(); }
    int numNotes() const override;
    int itemCount(const QString &) const override { return mCountCleared ? 0 : numNotes(); }
    // A stopped session takes its counts off the status line until the list loads again.
    void clearItemCount() override { mCountCleared = true; }
    void notesDoubleClick() override;
    int numDragging() const override { return int(mPathsToSave.size()); }
    QList<QVariantMap> dragItems() const override;
    bool acceptFiles(const QStringList &paths) const override;
    bool acceptFilesTypes(const QStringList &types) const override;
    // Copy From: the selected notes, each written whole by its own download record.
    QList<DownloadItem> selectedDownloadItems() const override;
    int numberOfNotesWithMediaItems() const override { return numberOfNotesWithMediaItems(getSelectedNotes()); }

    // --- The table -----------------------------------------------------------------------------
    // The rows the table shows selected (the selection changed).
    void setSelectedRows(const QList<int> &rows);
    QList<FRNoteInfoPtr> getSelectedNotes() const;
    QList<FRNoteInfoPtr> displayedNotes() const { return mDisplayed; }
    // The selection when "PRINT_SELECTION" is on and something is selected, else every shown note;
    // objectsForPrinting gives their dictionaries.
    QList<FRNoteInfoPtr> notesForPrinting() const;
    QList<QVariantMap> objectsForPrinting() const override;
    // The table's sort: "noteDate" sorts by date (ties by note id in the same direction),
    // "noteTitle" by title.
    void sortBy(const QString &column, Qt::SortOrder order);
    QString sortColumn() const { return mSortColumn; }
    Qt::SortOrder sortOrder() const { return mSortOrder; }
    static int numberOfNotesWithMediaItems(const QList<FRNoteInfoPtr> &notes);

    // A drag or Copy of the rows: plain text always, rich text (RTF) when every note is
    // HTML; the notes are kept as the promised files (dragItems).
    struct DragContents
    {
        QString text;
        QByteArray rtf; // empty when any note was plain
        QStringList promisedFiles;
    };
    // Whether writeRows answers these rows in a few milliseconds: their bodies are short, or
    // were converted for the drag or Copy that asked before.
    bool writesAtOnce(const QList<int> &rows) const;
    DragContents writeRows(const QList<int> &rows);
    // writeRows, the notes converted on a worker unless writesAtOnce: `done` runs on the main
    // thread, at once or when the conversion has ended (never once this list is gone).
    void writeRowsThen(const QList<int> &rows, std::function<void(const DragContents &)> done);
    // What Copy puts on the clipboard (the files excepted); false when there is nothing.
    static bool putOnPasteboard(const DragContents &contents, QMimeData *pasteboard);
    // Copy: the rows as a drag of them carries them, without the files.
    bool tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard) override;
    // The drop asks for the promised files: the dragged notes written into `folder`.
    QStringList namesOfPromisedFilesDroppedAtDestination(const QString &folder);

    // --- Edits (the window's edit sheet, drops and edit queue) ----------------------------------
    // A note made here from text (HTML or plain), not yet added; its id is the next negative one.
    // `plainText`, when given, is what the markup shows: the title and summary come from it.
    FRNoteInfoPtr createNewNote(const QString &text, bool isHtml, const QString &title = {},
                                const QString &plainText = QString());
    void addNote(const FRNoteInfoPtr &note);
    void updateNote(const FRNoteInfoPtr &note);
    void deleteNotes(const QList<FRNoteInfoPtr> &notes);
    // A note written back to the device takes its row id there.
    void updateNoteId(qint64 oldId, qint64 newId);
    // Shows the list again (after notes were added); `select` rows are selected afterwards.
    void updateNoteTable(const std::optional<QList<FRNoteInfoPtr>> &select);

    static bool acceptedType(const QString &extension);

signals:
    // The widget part selects these rows and scrolls to `scrollTo` (-1: none).
    void rowsSelected(const QList<int> &rows, int scrollTo);

private:
    struct Shared;
    struct Converted;
    QList<FRNoteInfoPtr> notesOfRows(const QList<int> &rows) const;
    // The costly part of a drag: any thread.
    static Converted converted(const QList<FRNoteInfoPtr> &sources);
    DragContents contentsOf(const Converted &converted);
    void startLoad(int generation);
    void loadFinished(int generation, const std::shared_ptr<const QList<FRNoteInfoPtr>> &notes, int error);
    void showListing(QList<FRNoteInfoPtr> listing);
    void sortList(QList<FRNoteInfoPtr> &notes) const;
    void publishEdits();
    void spinnerAfterDelay();

    AppController *mController;
    WindowInterface *mWindow = nullptr;
    RecordTableModel *mModel;
    std::shared_ptr<Shared> mShared; // what load and search threads share with this object
    std::shared_ptr<LoadThreads> mLoadThreads;
    bool mTerminated = false;

    std::optional<QList<FRNoteInfoPtr>> mNotes; // null until loaded
    bool mCountCleared = false;
    QList<FRNoteInfoPtr> mDisplayed;             // the shown rows, in table order
    QList<FRNoteInfoPtr> mPathsToSave;
    std::shared_ptr<const Converted> mConverted; // the last conversion made on a worker
    QString mCurrentSearchString;
    bool mSearching = false;
    int mNotesError = 0;
    bool mShownError = false;
    QString mSortColumn = kDateColumn;
    Qt::SortOrder mSortOrder = Qt::DescendingOrder;
};
