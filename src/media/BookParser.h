#pragma once
// The device's books ("/Books/Books.plist", then "/Books/Purchases/Purchases.plist") read
// into track records of the "AUDIOBOOK" category, and an exported book folder turned into
// one zip file of the same path. getTracksFromPropertyList copies a list from the device
// into a folder of its own and reads the copy; tracksFromPropertyListData reads bytes.
// Adds to the category counts (MediaCounts) without emptying them.
//
// Any thread. makeZipFromDirectory runs the system's zip program and waits for it.

#include "media/FRMediaTrackInfo.h"

#include <QByteArray>

class AppController;

class BookParser
{
public:
    static QList<FRMediaTrackInfoPtr> getTracks(AppController &controller);
    static QList<FRMediaTrackInfoPtr> getTracksFromPropertyList(AppController &controller, const QString &devicePath);
    // `deviceFolder`: the folder of the property list on the device.
    static QList<FRMediaTrackInfoPtr> tracksFromPropertyListData(const QByteArray &data, const QString &deviceFolder);

    // Replaces the local folder `directory` by a zip file of its contents under the same
    // path. YES only when the zip file is in place; otherwise the folder is left as it was.
    // A folder named "*.epub" gets its "mimetype" file as the first entry, stored.
    static bool makeZipFromDirectory(const QString &directory);
};
