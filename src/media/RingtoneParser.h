#pragma once
// The device's ringtones ("/iTunes_Control/iTunes/Ringtones.plist" with the files in
// "/iTunes_Control/Ringtones", then "/Purchases/Ringtones.plist" with "/Purchases") read
// into track records of the "RINGTONE" category; private ones are left out. Adds to the
// category counts without emptying them.
//
// Any thread.

#include "media/FRMediaTrackInfo.h"

#include <QByteArray>

class AppController;

class RingtoneParser
{
public:
    static QList<FRMediaTrackInfoPtr> getTracks(AppController &controller);
    static QList<FRMediaTrackInfoPtr> getTracksFromPropertyList(AppController &controller, const QString &devicePath,
                                                                const QString &basepath);
    static QList<FRMediaTrackInfoPtr> tracksFromPropertyListData(const QByteArray &data, const QString &basepath);
};
