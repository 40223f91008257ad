#pragma once
// The widget part of the calls list: connects the main window's call table ("callTable") to
// the headless CallDataController. The type column draws the call's direction image (with
// the provider's app icon before it when the icon cache holds one); a drag carries the call
// text and the file "Call History.txt", written only when the drop asks for it.
//
// Main thread only. Owned by the table.

#include <QObject>

class CallDataController;
class FRTableView;

class CallListView : public QObject
{
    Q_OBJECT

public:
    CallListView(CallDataController *controller, FRTableView *table);
};
