#include "SettingsWindow.h"

#include "FRWindow.h"
#include "MnemonicText.h"
#include "device/AppController.h"
#include "platform/UserDefaults.h"
#include "shell/Defaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Tags of the format popup's items 0 to 4: the stored export format codes.
const struct {
    const char *title;
    int tag;
} kFormats[] = {{"PDF File", 3}, {"Text File", 0}, {"Tab Delimited File", 1}, {"CSV File", 4}, {"XML File", 2}};

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont small = label->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    label->setFont(small);
    label->setIndent(22);
    return label;
}

} // namespace

SettingsWindow::SettingsWindow(FRWindow *window, AppController *device)
    : QDialog(window, Qt::Window)
    , mWindow(window)
    , mDevice(device)
{
    setObjectName(QStringLiteral("prefsSheet"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    // The window takes the size its contents ask for, again whenever controls show or hide:
    // a window smaller than that squeezes the wrapped descriptions into too few lines.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    layout->addWidget(addBox(QStringLiteral("prefsAutoLaunch"), tr("Launch Quillon When a Device is Attached")));
    layout->addWidget(addBox(QStringLiteral("useWifi"), tr("Connect to Devices over Wi-Fi")));
    auto *devices = new QPushButton(tr("Wi-Fi Devices..."), this);
    devices->setObjectName(QStringLiteral("deviceOptionsButton"));
    connect(devices, &QPushButton::clicked, this, &SettingsWindow::showDeviceOptions);
    auto *wifiRow = new QHBoxLayout;
    wifiRow->addSpacing(22);
    wifiRow->addWidget(devices);
    wifiRow->addStretch(1);
    layout->addLayout(wifiRow);
    layout->addWidget(addBox(QStringLiteral("prefsAdvanced"), tr("Show Entire Disk in Disk Mode")));
    auto *entire = note(tr("Provides access to the device's Media folder.\nOn jailbroken devices this will provide access "
                           "to the root directory. Root directory access may require installing afc2add from Cydia."),
                        this);
    entire->setObjectName(QStringLiteral("entireDesc"));
    layout->addWidget(entire);
    layout->addWidget(addBox(QStringLiteral("devMode"), tr("Developer Mode: List All Apps in Apps Mode")));
    layout->addWidget(addBox(QStringLiteral("showAllBursts"), tr("Photos Mode Shows All Photos from Bursts")));

    auto *show = new QLabel(tr("Messages Mode Shows:"), this);
    show->setObjectName(QStringLiteral("showLabel"));
    layout->addSpacing(6);
    layout->addWidget(show);
    auto *sources = new QHBoxLayout;
    sources->addSpacing(22);
    sources->addWidget(addBox(QStringLiteral("smsCheckbox"), tr("Messages")));
    sources->addWidget(addBox(QStringLiteral("waCheckbox"), tr("WhatsApp")));
    sources->addStretch(1);
    layout->addLayout(sources);
    layout->addWidget(addBox(QStringLiteral("individualFiles"), tr("Export Message Threads as Individual Files")));
    layout->addWidget(addBox(QStringLiteral("useNewStyle"), tr("Use Larger Text For Messages Mode")));
    layout->addWidget(addBox(QStringLiteral("convertPref"), tr("Legacy Emoji Symbol Conversion")));
    auto *legacy = note(tr("Performs additional processing to properly display Emoji on older computers, and to convert "
                           "SoftBank Emoji found on older iPhones."),
                        this);
    legacy->setObjectName(QStringLiteral("legacyDesc"));
    layout->addWidget(legacy);

    auto *drag = new QLabel(tr("Dragging or Double-Clicking Messages Saves:"), this);
    drag->setObjectName(QStringLiteral("dragLabel"));
    layout->addSpacing(6);
    layout->addWidget(drag);
    mFormat = new QComboBox(this);
    mFormat->setObjectName(QStringLiteral("prefsSmsFormat"));
    for (const auto &format : kFormats)
        mFormat->addItem(tr(format.title), format.tag);
    connect(mFormat, &QComboBox::currentIndexChanged, this, [this] {
        if (!mFilling)
            mWindow->prefsChanged();
    });
    auto *formatRow = new QHBoxLayout;
    formatRow->addSpacing(22);
    formatRow->addWidget(mFormat);
    formatRow->addStretch(1);
    layout->addLayout(formatRow);
    layout->addWidget(addBox(QStringLiteral("dragSavesMedia"), tr("Also Save Attached Media Files")));

    auto *options = new QPushButton(mnemonicSafe(tr("PDF & Printing Options...")), this);
    options->setObjectName(QStringLiteral("optionsButton"));
    connect(options, &QPushButton::clicked, this, &SettingsWindow::showPDFOptions);
    layout->addSpacing(6);
    layout->addWidget(options, 0, Qt::AlignLeft);
    auto *archives = new QPushButton(tr("Show Archive Folder"), this);
    archives->setObjectName(QStringLiteral("revealArchiveLocation"));
    archives->setProperty("selector", QStringLiteral("revealArchiveLocation:"));
    connect(archives, &QPushButton::clicked, mWindow,
            [this] { mWindow->performCommand(QStringLiteral("revealArchiveLocation:")); });
    layout->addWidget(archives, 0, Qt::AlignLeft);

    // Debug controls: logging to a file, and the log folder.
    auto *debugRow = new QHBoxLayout;
    debugRow->addWidget(addBox(QStringLiteral("debugMode"), tr("Debug Logging")));
    mShowLogs = new QPushButton(tr("Show Logs"), this);
    mShowLogs->setObjectName(QStringLiteral("showLogs"));
    connect(mShowLogs, &QPushButton::clicked, mWindow, [this] { mWindow->showLogs(); });
    debugRow->addWidget(mShowLogs);
    debugRow->addStretch(1);
    layout->addSpacing(6);
    layout->addLayout(debugRow);
    layout->addStretch(1);

    // Most boxes apply the whole sheet; the developer and debug boxes have their own handlers.
    for (auto it = mBoxes.cbegin(); it != mBoxes.cend(); ++it) {
        const QString name = it.key();
        connect(it.value(), &QCheckBox::toggled, this, [this, name] {
            if (mFilling)
                return;
            if (name == QLatin1String("devMode"))
                mWindow->devAppsPrefChanged();
            else if (name == QLatin1String("debugMode"))
                mWindow->debugPrefChanged(mBoxes.value(name)->isChecked());
            else
                mWindow->prefsChanged();
        });
    }
    buildPdfPanel();
    buildDevicesPanel();
}

QCheckBox *SettingsWindow::addBox(const QString &name, const QString &title)
{
    auto *box = new QCheckBox(title, this);
    box->setObjectName(name);
    mBoxes.insert(name, box);
    return box;
}

void SettingsWindow::fill(bool showDebug)
{
    mFilling = true;
    setWindowTitle(tr("Quillon Settings"));
    auto set = [this](const char *box, bool on) { mBoxes.value(QLatin1String(box))->setChecked(on); };
    set("prefsAutoLaunch", preferenceBool(QStringLiteral("AUTOLAUNCH")));
    set("prefsAdvanced", preferenceBool(QStringLiteral("ADVANCED_MODE")));
    set("showAllBursts", preferenceBool(QStringLiteral("SHOW_ALL_BURSTS")));
    set("individualFiles", preferenceBool(QStringLiteral("EXPORT_INDIVIDUAL_FILES")));
    set("useNewStyle", preferenceInteger(QStringLiteral("MSG_SIZE")) != 10);
    set("convertPref", !preferenceBool(QStringLiteral("NOCONVERT")));
    set("dragSavesMedia", preferenceBool(QStringLiteral("DRAG_SAVES_MEDIA")));
    set("smsCheckbox", preferenceBool(QStringLiteral("SHOW_SMS")));
    set("waCheckbox", preferenceBool(QStringLiteral("SHOW_WA")));
    set("devMode", preferenceBool(QStringLiteral("DEV_ALL_APPS_MODE")));
    set("useWifi", preferenceBool(QStringLiteral("USE_WIFI")));
    const bool debugOn = preferenceBool(QStringLiteral("DEBUG_LOG"));
    set("debugMode", debugOn);
    const int tag = int(preferenceInteger(QStringLiteral("SMS_EXPORT_FORMAT2")));
    mFormat->setCurrentIndex(std::max(0, mFormat->findData(tag)));
    const bool debug = showDebug || debugOn;
    mBoxes.value(QStringLiteral("debugMode"))->setVisible(debug);
    mShowLogs->setVisible(debug);
    mFilling = false;
}

int SettingsWindow::formatTag() const
{
    return mFormat->currentData().toInt();
}

bool SettingsWindow::debugControlsShown() const
{
    return !mBoxes.value(QStringLiteral("debugMode"))->isHidden();
}

// --- PDF and printing options -------------------------------------------------------------------

void SettingsWindow::buildPdfPanel()
{
    mPdfPanel = new QDialog(this);
    mPdfPanel->setObjectName(QStringLiteral("pdfOptionsPanel"));
    mPdfPanel->setWindowTitle(tr("PDF & Printing Options"));
    mPdfPanel->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(mPdfPanel);
    auto *mono = new QCheckBox(tr("Print and Save PDFs in Black and White"), mPdfPanel);
    mono->setObjectName(QStringLiteral("printMonochrome"));
    layout->addWidget(mono);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok, mPdfPanel);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, mPdfPanel, [this, mono] {
        UserDefaults::standard().setBool(mono->isChecked(), QStringLiteral("PRINT_MONOCHROME"));
        mPdfPanel->accept();
    });
}

void SettingsWindow::showPDFOptions()
{
    if (auto *mono = mPdfPanel->findChild<QCheckBox *>(QStringLiteral("printMonochrome")))
        mono->setChecked(preferenceBool(QStringLiteral("PRINT_MONOCHROME")));
    mPdfPanel->open();
}

// --- Known Wi-Fi devices --------------------------------------------------------------------------

void SettingsWindow::buildDevicesPanel()
{
    mDevicesPanel = new QDialog(this);
    mDevicesPanel->setObjectName(QStringLiteral("knownDevicesPanel"));
    mDevicesPanel->setWindowTitle(tr("Wi-Fi Devices"));
    mDevicesPanel->setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(mDevicesPanel);
    layout->addWidget(new QLabel(tr("Quillon connects over Wi-Fi to the ticked devices:"), mDevicesPanel));
    mDevicesModel = new QStandardItemModel(0, 2, mDevicesPanel);
    mDevicesModel->setHorizontalHeaderLabels({tr("Name"), tr("Connect")});
    mDevicesTable = new QTableView(mDevicesPanel);
    mDevicesTable->setObjectName(QStringLiteral("knownDevicesTable"));
    mDevicesTable->setModel(mDevicesModel);
    mDevicesTable->verticalHeader()->hide();
    mDevicesTable->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    mDevicesTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(mDevicesTable);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, mDevicesPanel);
    layout->addWidget(buttons);
    connect(mDevicesModel, &QStandardItemModel::itemChanged, this, [this] { devicesEdited(); });
    // OK keeps the edits and saves them; Cancel (and Escape) puts the list back as it was.
    connect(buttons, &QDialogButtonBox::accepted, mDevicesPanel, [this] {
        if (mDevice)
            mDevice->saveKnownDevices();
        mDevicesPanel->accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, mDevicesPanel, &QDialog::reject);
    connect(mDevicesPanel, &QDialog::rejected, this, [this] {
        if (mDevice)
            mDevice->setMKnownDevices(mDevicesBefore);
    });
}

void SettingsWindow::fillDevicesTable()
{
    mFilling = true;
    mDevicesModel->removeRows(0, mDevicesModel->rowCount());
    QList<KnownDeviceRecord> records = mDevice ? mDevice->mKnownDevicesCopy() : QList<KnownDeviceRecord>();
    // The Wi-Fi devices attached now are listed too, before their first connection makes
    // them known: the user can keep one from being connected before it ever is.
    for (const KnownDeviceRecord &seen : attachedWiFiDevices(records))
        records.append(seen);
    // The table's one order: by name, case-insensitively.
    std::stable_sort(records.begin(), records.end(), [](const KnownDeviceRecord &a, const KnownDeviceRecord &b) {
        return a.displayName().compare(b.displayName(), Qt::CaseInsensitive) < 0;
    });
    for (const KnownDeviceRecord &record : records) {
        auto *name = new QStandardItem(record.displayName());
        name->setEditable(false);
        name->setToolTip(record.uid());
        name->setData(record.uid(), Qt::UserRole);
        auto *connectBox = new QStandardItem;
        connectBox->setCheckable(true);
        connectBox->setEditable(false);
        connectBox->setCheckState(record.connect() ? Qt::Checked : Qt::Unchecked);
        connectBox->setToolTip(record.uid());
        mDevicesModel->appendRow({name, connectBox});
    }
    mFilling = false;
}

void SettingsWindow::devicesEdited()
{
    if (mFilling || !mDevice)
        return;
    QList<KnownDeviceRecord> records = mDevice->mKnownDevicesCopy();
    const QList<KnownDeviceRecord> attached = attachedWiFiDevices(records);
    for (int row = 0; row < mDevicesModel->rowCount(); ++row) {
        const QString uid = mDevicesModel->item(row, 0)->data(Qt::UserRole).toString();
        const bool on = mDevicesModel->item(row, 1)->checkState() == Qt::Checked;
        bool known = false;
        for (KnownDeviceRecord &record : records) {
            if (record.uid() == uid) {
                record.setConnect(on);
                known = true;
            }
        }
        // An attached device the user turned off becomes known with that choice.
        for (const KnownDeviceRecord &seen : attached)
            if (!known && !on && seen.uid() == uid)
                records.append(KnownDeviceRecord(uid, {}, false, seen.displayName()));
    }
    mDevice->setMKnownDevices(records);
}

QList<KnownDeviceRecord> SettingsWindow::attachedWiFiDevices(const QList<KnownDeviceRecord> &known) const
{
    QList<KnownDeviceRecord> seen;
    if (!mDevice)
        return seen;
    for (const ConnectedDeviceEntry &entry : mDevice->connectedDevices()) {
        if (entry.interfaceType() != AppController::kInterfaceWiFi)
            continue;
        const auto same = [&](const KnownDeviceRecord &record) { return record.uid() == entry.uid(); };
        if (std::none_of(known.begin(), known.end(), same) && std::none_of(seen.begin(), seen.end(), same))
            seen.append(KnownDeviceRecord(entry.uid(), {}, true, entry.name()));
    }
    return seen;
}

void SettingsWindow::showDeviceOptions()
{
    mDevicesBefore = mDevice ? mDevice->mKnownDevicesCopy() : QList<KnownDeviceRecord>();
    fillDevicesTable();
    mDevicesPanel->open();
}
