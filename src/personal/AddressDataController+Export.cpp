// The contacts list's exports: vCards for Copy, drags and the documents folder, the text
// and rich text of a drag, and the alert when there is nothing to export.

#include "personal/AddressDataController.h"

#include "personal/ListFolders.h"

#include "device/AppController.h"
#include "interfaces/FRWindowHub.h"
#include "interfaces/FileOpener.h"
#include "interfaces/HTMLTextConverter.h"
#include "interfaces/WindowInterface.h"
#include "shell/VarnekLogger.h"

#include <algorithm>

#include <QDir>
#include <QMimeData>

void AddressDataController::warnContacts() const
{
    const QString title = tr("Unable to Export");
    // Here the contacts come from the device, not from a system address book that could
    // refuse access: only the first paragraph applies, with the single "OK".
    const QString text = tr("Quillon requires access to your Mac's contact list in order to save contacts in vCard format.");
    VarnekLog("%s", qUtf8Printable(title));
    if (mController && mController->window())
        mController->window()->showInformationPanel(title, text);
}

QVariant AddressDataController::getExportData() const
{
    QByteArray vcards;
    for (const FRAddressInfoPtr &contact : getSelectedAddresses())
        vcards += contact->vcard();
    if (vcards.isEmpty()) {
        warnContacts();
        return {};
    }
    return vcards;
}

QString AddressDataController::defaultExportName(int) const
{
    // A group's name comes from the device: the same safe-name rule as a contact's.
    if (selectedRows().isEmpty() && selectedGroupRows().size() == 1)
        return FRAddressInfo::safeFileName(getSelectedGroup());
    return FRAddressInfo::makeFileName(getSelectedAddresses());
}

void AddressDataController::addressDoubleClick()
{
    if (selectedRows().isEmpty())
        return;
    const QList<FRAddressInfoPtr> contacts = getSelectedAddresses();
    if (contacts.isEmpty())
        return;
    const QString folder = ListFolders::documents("address");
    if (folder.isEmpty())
        return;
    const QByteArray data = getExportData().toByteArray();
    if (data.isEmpty())
        return;
    const QStringList written =
        AppController::saveDataFile(data, FRAddressInfo::makeFileName(contacts), folder, true);
    if (!written.isEmpty())
        FileOpener::opener()->revealFiles({QDir(folder).filePath(written.first())});
}

AddressDataController::DragContents AddressDataController::dragOf(const QList<FRAddressInfoPtr> &contacts,
                                                                 const QString &fileName)
{
    mItemsToSave = contacts;
    mExportData.clear();
    DragContents drag;
    for (const FRAddressInfoPtr &contact : contacts) {
        mExportData += contact->vcard();
        if (!drag.text.isEmpty())
            drag.text += QLatin1Char('\n');
        drag.text += contact->fullDescription(999);
    }
    if (mExportData.isEmpty() && !contacts.isEmpty())
        warnContacts();
    drag.vcards = mExportData;
    drag.rtf = contacts.isEmpty() ? QByteArray() : HTMLTextConverter::rtfFromPlainText(drag.text);
    drag.fileName = contacts.isEmpty() ? QString()
                    : fileName.isEmpty() ? FRAddressInfo::makeFileName(contacts)
                                         : fileName;
    drag.hasRows = !contacts.isEmpty();
    mPromisedName = drag.fileName;
    return drag;
}

AddressDataController::DragContents AddressDataController::writeRows(const QList<int> &rows)
{
    QList<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    QList<FRAddressInfoPtr> contacts;
    for (int row : std::as_const(sorted))
        if (row >= 0 && row < mDisplayed.size())
            contacts.append(mDisplayedSnapshot->records.at(mDisplayed.at(row)));
    return dragOf(contacts, QString());
}

AddressDataController::DragContents AddressDataController::writeGroupRows(const QList<int> &groupRows)
{
    QStringList names;
    for (int row : groupRows)
        if (row >= 0 && row < mAllGroups.size() && !names.contains(mAllGroups.at(row)))
            names.append(mAllGroups.at(row));
    // Every contact of those groups, whatever the search shows.
    QList<FRAddressInfoPtr> contacts;
    if (mSnapshot && !names.isEmpty()) {
        Listing::Request request;
        const ListingPtr snapshot = mSnapshot;
        request.keep = [snapshot, names](int i) { return snapshot->records.at(i)->isInGroups(names); };
        request.sortKey = QStringLiteral("sortDescription");
        request.order = mSortOrder;
        for (int index : Listing::build(snapshot->rows, snapshot->searchTexts, request))
            contacts.append(snapshot->records.at(index));
    }
    // One group names its file; its name comes from the device, so it is made safe.
    return dragOf(contacts, names.size() == 1 ? FRAddressInfo::safeFileName(names.first()) : QString());
}

QStringList AddressDataController::namesOfPromisedFilesDroppedAtDestination(const QString &folder)
{
    if (mExportData.isEmpty() || mPromisedName.isEmpty())
        return {};
    return AppController::saveDataFile(mExportData, mPromisedName, folder, true);
}

bool AddressDataController::tableViewWriteRowsWithIndexesToPasteboard(QObject *view, const QList<int> &rows,
                                                                      QMimeData *pasteboard)
{
    const bool groups = view && view->objectName() == QLatin1String("groupList");
    const DragContents contents = groups ? writeGroupRows(rows) : writeRows(rows);
    if (!contents.hasRows)
        return false;
    if (!contents.vcards.isEmpty())
        pasteboard->setData(QStringLiteral("text/vcard"), contents.vcards);
    pasteboard->setText(contents.text);
    if (!contents.rtf.isEmpty())
        pasteboard->setData(QStringLiteral("text/rtf"), contents.rtf);
    return true;
}
