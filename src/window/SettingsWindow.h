#pragma once
// The settings window: one check box or popup per preference, filled from the stored values
// each time it opens (fill()), and the two option panels opened from it as window-modal
// sheets: PDF and printing options, and the known Wi-Fi devices (a table of name and
// "connect", sorted by name, each row's tool tip its device identifier; Cancel restores the
// list as it was when the panel opened, OK saves it).
//
// The window only shows and reads controls: every change calls back into FRWindow, which
// writes the keys and reacts (prefsChanged(), debugPrefChanged(), devAppsPrefChanged()).
// The debug controls show when fill() is asked to, or while "DEBUG_LOG" is on.
//
// Owned by the main window (a child window of it, not modal). Main thread only.

#include "device/KnownDeviceRecord.h"

#include <QDialog>
#include <QHash>

class AppController;
class FRWindow;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

class SettingsWindow : public QDialog
{
    Q_OBJECT

public:
    SettingsWindow(FRWindow *window, AppController *device);

    // Sets every control from its key; `showDebug` shows the debug controls whatever
    // "DEBUG_LOG" holds.
    void fill(bool showDebug);

    // The control of an outlet name ("useWifi", "prefsAdvanced", ...), or null.
    QCheckBox *checkBox(const QString &name) const { return mBoxes.value(name); }
    QComboBox *formatPopup() const { return mFormat; }
    // The tag of the selected message format (the "SMS_EXPORT_FORMAT2" code).
    int formatTag() const;
    bool debugControlsShown() const;

    // The option panels (sheets on this window).
    void showPDFOptions();
    void showDeviceOptions();
    QDialog *pdfOptionsPanel() const { return mPdfPanel; }
    QDialog *knownDevicesPanel() const { return mDevicesPanel; }
    QTableView *knownDevicesTable() const { return mDevicesTable; }
    QStandardItemModel *knownDevicesModel() const { return mDevicesModel; }

private:
    QCheckBox *addBox(const QString &name, const QString &title);
    void buildPdfPanel();
    void buildDevicesPanel();
    void fillDevicesTable();
    // The attached Wi-Fi devices not among `known`, each as a record that may connect.
    QList<KnownDeviceRecord> attachedWiFiDevices(const QList<KnownDeviceRecord> &known) const;
    void devicesEdited();

    FRWindow *mWindow;
    AppController *mDevice;
    QHash<QString, QCheckBox *> mBoxes;
    QComboBox *mFormat = nullptr;
    QPushButton *mShowLogs = nullptr;
    QDialog *mPdfPanel = nullptr;
    QDialog *mDevicesPanel = nullptr;
    QTableView *mDevicesTable = nullptr;
    QStandardItemModel *mDevicesModel = nullptr;
    QList<KnownDeviceRecord> mDevicesBefore; // the list as the devices panel opened
    bool mFilling = false;
};
