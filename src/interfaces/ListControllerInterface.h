#pragma once
// What a window sends to one of its list controllers: the messages, calls, notes, contacts,
// bookmarks, media and photo controllers. The main window and the archive windows hold their
// controllers only through this interface; each controller implements it in core, beside its
// table model, and its thin widget part stays in a ui/ folder.
//
// A controller answers only the messages of its kind: every operation that not all seven
// answer has a body here that answers NO, nothing or 0, which is what a window gets from a
// controller that does not respond. The search operations are answered by all seven.
//
// Calls come on the main thread. A controller that loads on a worker thread reports back to
// its window (WindowInterface) through main-thread performs.

#include "device/DownloadItem.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

class QMimeData;
class QObject;

class ListControllerInterface
{
public:
    // Which of the seven controllers this is; the shared views choose their drag images by it.
    enum class Kind { Messages, Calls, Notes, Contacts, Bookmarks, Media, Photos };

    virtual ~ListControllerInterface() = default;

    virtual Kind kind() const = 0;

    // --- Loading ------------------------------------------------------------------------------
    // YES when the kind's list is loaded for the current device (all but the photo controller).
    virtual bool hasData() const { return false; }
    virtual void refreshSMS(bool) {}
    virtual void refreshCalls(bool) {}
    virtual void refreshNotes() {}
    virtual void refreshAddresses() {}
    virtual void refreshBookmarks() {}
    // Shows the media list of `mode` ("MUSIC", "VOICEMAIL", ...), loading it when needed.
    virtual void refreshTracks(const QString &mode, bool changeMode) {}
    virtual void flushPhotos() {}
    virtual void stopLoadingPhotos() {}
    virtual void resumeLoadingPhotos() {}
    // Drops everything loaded and shows the empty list.
    virtual void flush() {}
    virtual void flushTracks() {}
    // The count the status line shows; the media list answers for `mode` ("MUSIC",
    // "RECORDINGS", "VOICEMAIL", ...), the others for their one kind.
    virtual int itemCount(const QString &mode) const { return 0; }
    // Forgets the counts (a backup is being cancelled and its lists go).
    virtual void clearItemCount() {}

    // --- Search (all seven) --------------------------------------------------------------------
    // Filters the shown list on a thread; "" restores the full list; ignored while one runs.
    virtual void beginSearch(const QString &text) = 0;
    virtual bool isFinding() const = 0;
    virtual void cancelFindString() = 0;

    // --- Selection, validation and double clicks -------------------------------------------------
    virtual int getSelectedItemsCount() const { return 0; }
    virtual int getSelectedDeletableItemsCount() const { return 0; }
    virtual int numNotes() const { return 0; }
    virtual bool canDeletePhotos() const { return false; }
    virtual void doubleClick() {}
    virtual void notesDoubleClick() {}
    virtual void addressDoubleClick() {}
    virtual void bookmarkDoubleClick() {}

    // --- Drags and drops of the shared views ------------------------------------------------------
    // How many items the drag being started carries.
    virtual int numDragging() const { return 0; }
    // The dragged records' dictionaries, in table order ("picture" of contacts and "thumb" of
    // photos hold image data).
    virtual QList<QVariantMap> dragItems() const { return {}; }
    // Whether dropped files (paths) or promised files (types) are of a kind this list takes.
    virtual bool acceptFiles(const QStringList &paths) const { return false; }
    virtual bool acceptFilesTypes(const QStringList &types) const { return false; }
    // The messages list: one of its tables became the key view.
    virtual void tableBecameKey(QObject *view) {}

    // --- Copy From ----------------------------------------------------------------------------------
    // The selection as the export engine takes it (media, photos, notes, bookmarks).
    virtual QList<DownloadItem> selectedDownloadItems() const { return {}; }
    // One file's data for a save panel: the call list's text, the selected contacts' vCards.
    virtual QVariant getExportData() const { return {}; }
    // The name a save panel offers for the selection ("Call History.txt", the contact's or
    // group's ".vcf", a conversation's name with the format's extension); empty: "File".
    virtual QString defaultExportName(int format) const { return {}; }
    // Notes: how many selected notes have attachments.
    virtual int numberOfNotesWithMediaItems() const { return 0; }
    // Messages: the number of export files the selection makes and what it holds; per
    // conversation when the threads are exported one file each (shouldGrabThreads).
    virtual bool shouldGrabThreads() const { return false; }
    virtual int numberOfExportMessages(bool *hasMediaItems, bool *hasNonMediaItems, bool *isSingleMediaFile) const
    {
        return 0;
    }
    // Messages: writes the selection (one file named `fileName`, or one per conversation when
    // it is empty) into `folder` in `format`, with the attachments when `includeMedia`. What
    // could not be written, for the user; empty when everything was.
    virtual QString exportMessages(const QString &folder, const QString &fileName, bool includeMedia, int format)
    {
        return {};
    }

    // --- Copy ----------------------------------------------------------------------------------------
    // The Copy command: rows `rows` of `view` (this list's table, or the messages' conversation
    // list or the contacts' group list) written to `pasteboard` as a drag of them carries them,
    // less the files, which a clipboard cannot promise. NO when nothing was written.
    virtual bool tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard)
    {
        return false;
    }
    // The voicemail list's Copy: the rows' numbers as text.
    virtual bool tableViewCopyRowTextWithIndexesToPasteboard(QObject *view, const QList<int> &rows, QMimeData *pasteboard)
    {
        return false;
    }

    // --- Printing ----------------------------------------------------------------------------------
    // What Print and Save as PDF print: the selected rows when "PRINT_SELECTION" is on and rows
    // are selected, else every shown row, in table order. Each row is a copy of its values by
    // column identifier, taken now, so the printout can be drawn on another thread while the
    // list changes: the messages list puts each bubble row under "SMSRow", the notes list gives
    // each note's whole dictionary.
    virtual QList<QVariantMap> objectsForPrinting() const { return {}; }

    // --- Exports and playback ---------------------------------------------------------------------
    virtual void cancelOperation() {}
    virtual bool operationCancelled() const { return false; }
    virtual bool canPause() const { return false; }
    virtual void stopPlaying() {}
    // Final clean-up at quit.
    virtual void terminate() {}
};
