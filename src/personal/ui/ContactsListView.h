#pragma once
// The widget part of the contacts list: connects the main window's contacts table
// ("addressTable") and groups list ("groupList") to the headless AddressDataController. The
// picture column shows the contact's photo (a drawn person or company placeholder without
// one), the name column the name and detail lines, the tool tip the detail lines. Drags of
// contact or group rows carry vCards (text/vcard, text/x-vcard), rich text and text, and the
// ".vcf" file, written only when the drop asks for it.
//
// Main thread only. Owned by the table.

#include <QObject>

class AddressDataController;
class FRTableView;
class QListView;

class ContactsListView : public QObject
{
    Q_OBJECT

public:
    ContactsListView(AddressDataController *controller, FRTableView *table, QListView *groups);
};
