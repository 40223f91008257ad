#pragma once
// Copies one property list of the device into a folder of its own and hands back its bytes
// (empty when it could not be copied or read). The copy is gone when the call returns.

#include <QByteArray>
#include <QString>

class AppController;

QByteArray copyDevicePropertyList(AppController &controller, const QString &devicePath);
