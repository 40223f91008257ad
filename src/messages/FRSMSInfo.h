#pragma once
// One message of any service (SMS, iMessage, WhatsApp, Messenger): a thin record over the
// message dictionary that the extraction and the archive reader build, answering who, when,
// which service, which direction and state, the texts of each export format and search.
// Measuring and drawing join this class with the bubble view; the parts of a message
// (FRMMSInfo) derive from it and override the texts marked virtual.
//
// Ownership: records are shared (std::shared_ptr), never copied. Threads: made on a load
// thread, then read from the load, search and main threads; the dictionary and the lazily
// built values are guarded by the record's own lock.
//
// Flags ("Flags", a 32-bit signed number): bit 0 sent by the owner (clear: received),
// bit 5 sending failed, bit 28 Messenger, bit 29 WhatsApp, bit 30 iMessage, bit 31 (a
// negative value) waiting for delivery. A regular message has none of bits 28 to 30.

#include "messages/RecordFields.h"
#include "platform/TypedStream.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

class Keybag;
class SMSDataController;

namespace SMSKey {
inline const QString SMSID = QStringLiteral("SMS ID");
inline const QString RemoteID = QStringLiteral("Remote ID");
inline const QString Address = QStringLiteral("Address");
inline const QString Sender = QStringLiteral("Sender");
inline const QString Date = QStringLiteral("Date");
inline const QString Text = QStringLiteral("Text");
inline const QString HTML = QStringLiteral("HTML");
inline const QString Flags = QStringLiteral("Flags");
inline const QString GroupTitle = QStringLiteral("Group Title");
inline const QString SenderName = QStringLiteral("Sender Name");
inline const QString RecipientNames = QStringLiteral("Recipient Names");
inline const QString Files = QStringLiteral("Files");
inline const QString FilesIDs = QStringLiteral("FilesIDs");
inline const QString OnPhone = QStringLiteral("On Phone");
inline const QString Size = QStringLiteral("Size");
inline const QString Synctime = QStringLiteral("synctime");
inline const QString Device = QStringLiteral("device");
inline const QString Thread = QStringLiteral("Thread");
inline const QString SortOrder = QStringLiteral("Sort Order");
} // namespace SMSKey

namespace SMSFlag {
constexpr int32_t Sent = 0x00000001;
constexpr int32_t Failed = 0x00000020;
// With WhatsApp: the chat is a group, as WhatsApp's own database says (not by its members).
constexpr int32_t WhatsAppGroup = 0x08000000;
constexpr int32_t Messenger = 0x10000000;
constexpr int32_t WhatsApp = 0x20000000;
constexpr int32_t IMessage = 0x40000000;
} // namespace SMSFlag

class FRSMSInfo;
using FRSMSInfoPtr = std::shared_ptr<FRSMSInfo>;

class FRSMSInfo
{
public:
    FRSMSInfo(const QVariantMap &info, SMSDataController *dataController);
    FRSMSInfo(RecordFields info, SMSDataController *dataController);
    virtual ~FRSMSInfo() = default;
    FRSMSInfo(const FRSMSInfo &) = delete;
    FRSMSInfo &operator=(const FRSMSInfo &) = delete;

    static FRSMSInfoPtr infoWithInfo(const QVariantMap &info, SMSDataController *dataController);
    // A record of entries made in key order, kept as they are (no dictionary built between).
    static FRSMSInfoPtr infoWithFields(RecordFields info, SMSDataController *dataController);
    // A message read from an archive: `info` holds its other entries; its row id, remote id
    // (when a number) and date (when valid) are kept as numbers and read as the same values.
    static FRSMSInfoPtr infoFromArchive(RecordFields info, int64_t rowId, const QVariant &remoteId, const QDateTime &date,
                                        SMSDataController *dataController);

    // Backup context, set by the extraction.
    void setIsiTunes(const QString &workFolderName);
    QString iTunesString() const;
    void setKeyBag(const std::shared_ptr<Keybag> &keybag, const QVariantMap &keysNClasses);
    std::shared_ptr<Keybag> keybag() const;
    QVariantMap keysNClasses() const;
    void setIsBackup(bool backup);
    bool isBackup() const;

    // The dictionary (a copy) and single keys.
    QVariantMap info() const;
    // The dictionary's entries, sharing the record's block unless the record keeps some of
    // them in fields of its own (then a copy with them).
    RecordFields fields() const;
    QVariant keyOrBlank(const QString &key) const;       // or "Unknown"
    QVariant keyOrReallyBlank(const QString &key) const; // or ""
    QString keyString() const;
    int itemId() const;
    QVariant remoteId() const; // the value or "Unknown"; the archive stores its number
    int64_t SMSRemoteID() const { return mRemote; }
    QString SMSNumber() const;
    QString SMSNumberSpecific() const;
    QDateTime SMSNSDate() const; // now when missing
    double SMSSeconds() const { return double(mEpochMSecs) / 1000.0; } // 0 when undated
    // Whole seconds since 1970 of SMSNSDate(), as the archive stores and compares them. Read
    // from the instant the record was made with: a date in local time is converted once, not
    // by every write and duplicate check.
    int64_t SMSEpochSeconds() const;
    QString SMSDate() const;
    QString SMSRawText() const;
    virtual QString SMSFullText() const;
    virtual QString SMSFullTextConvertEmoji() const;
    QString SMSFullHTML() const;
    // The "Message" element of the XML export (serialised).
    virtual QString SMSXMLNode() const;
    int32_t SMSFlagsInt() const { return mFlags; }
    bool SMSIncoming() const { return !(SMSFlagsInt() & SMSFlag::Sent); }
    bool SMSiMessage() const { return SMSFlagsInt() & SMSFlag::IMessage; }
    bool SMSWhatsApp() const { return SMSFlagsInt() & SMSFlag::WhatsApp; }
    bool SMSWhatsAppGroup() const { return SMSWhatsApp() && (SMSFlagsInt() & SMSFlag::WhatsAppGroup); }
    bool SMSFB() const { return SMSFlagsInt() & SMSFlag::Messenger; }
    bool SMSRegularMessage() const { return mRegular; }
    QString SMSType() const;
    bool SMSOnPhone() const;
    QString GroupTitle() const;
    QString SenderName() const;
    QString RecipientNames() const;
    QVariantMap files() const;
    QStringList fileids() const;
    void clearFiles();
    void setFiles(const QVariantMap &files);
    uint64_t Size() const;
    int64_t synctime() const;
    QString device() const;
    void setDevice(const QString &device);

    // The conversation the list assigned.
    QString SMSAddress() const;
    QString SMSAddressSpecific() const;
    QString SMSShortenedAddressSpecific() const;
    QVariant SMSThreadIds() const;
    QVariant SMSThreadNameList() const;
    void addThreadObject(const QVariantMap &thread);
    // The one object every message of a conversation from one sender shares: a list keeps
    // 100,000s of records and their parts, and each record's share of a map of its own was
    // a count changed in a map scattered over the heap.
    void addThreadObject(std::shared_ptr<const QVariantMap> thread);
    void setSort(int order);
    void addImageObject(const QByteArray &image);
    QByteArray image() const;

    virtual int mediaType() const { return 0; }
    int childCount() const { return mChildren; }
    void setChildCount(int children) { mChildren = children; }
    QString description() const;
    SMSDataController *dataController() const { return mDataController; }

    // Service word for search and the legacy list: "iMessage", "WhatsApp", "Facebook", "".
    virtual QString kindString() const;
    // The text shown for the record.
    virtual QString bodyString() const { return SMSText(); }

    // Gateway numbers of instant-messaging services and the screen name in their texts.
    static bool isAIM(const QString &address);
    static QString getScreenName(const QString &text);

    QString SMSText() const;
    virtual QString tooltip() const;
    // The row text of the one-row-per-message list ("Received from Ann on <date>", the
    // text below), its runs naming message styles; parts answer their header and body.
    virtual TypedAttributedString SMSRow() const;
    // Row height for a column width: the row text measured 67 points narrower (the person
    // picture), plus 10, at least 52; cached per width and text size.
    virtual double heightOfRowForWidth(double width) const;
    bool matchesSearchFor(const QString &query) const;
    bool isInThreads(const QVariantList &selection) const;

    // Export texts.
    QString SMSDetailsXML() const;
    QString SMSDetailsTabbed() const;
    QString SMSDetailsCSV() const;
    QString SMSDetails() const;

    // Voice attachments saved as MPEG-4 audio at `destination`: an Ogg Opus recording, and an
    // AMR one. True only when the destination now holds the converted sound; otherwise it is
    // as it was. Block the calling thread (never the main thread) for the whole conversion.
    static bool convertOpusToMP4(const QByteArray &data, const QString &destination);
    static bool convertMovieToMP4(const QByteArray &data, const QString &destination);

protected:
    // A record answering as `message` does: its entries shared, their readings taken over.
    explicit FRSMSInfo(const FRSMSInfoPtr &message);
    QVariant value(const QString &key) const;
    // XML 1.0 text (what the format cannot carry dropped, the rest escaped), and an element.
    static QString xmlText(const QString &text);
    static QString xmlElement(const QString &name, const QString &text);
    // The number shown and exported: the screen name for gateway addresses.
    QString exportNumber() const;
    QString serviceName() const;

    // What only some records hold (a picture, the backup context) or what is made when a
    // row first shows or is searched. A list keeps 100,000s of records and their parts, and
    // the first touch of each page of them is costly: this is made on first use, not carried
    // empty by every record.
    struct Extras
    {
        QString searchBlob, formattedDate, iTunesString;
        QByteArray image;
        std::shared_ptr<Keybag> keybag;
        QVariantMap keysNClasses;
        double rowHeight = 0, columnWidth = -1;
        uint64_t rowFonts = 0;
        bool carved = false; // from RecordMemory
    };
    struct ExtrasDeleter
    {
        void operator()(Extras *extras) const noexcept;
    };
    // The record's extras, made when missing (mLock held).
    Extras &extras() const;

    // Entries every message of a list has, kept in fields of their own instead of its
    // dictionary: a million messages' dictionaries were the largest part of the list's
    // memory, which the system is slow to give. The record answers them as its entries.
    enum Own : uint8_t {
        kOwnRowId = 1,    // "SMS ID" (a number)
        kOwnRemote = 2,   // "Remote ID" (a number): mRemote
        kOwnDate = 4,     // "Date" (UTC): mEpochMSecs
        kOwnDevice = 8,   // what the list adds: "device",
        kOwnThread = 16,  // "Thread",
        kOwnSort = 32,    // "Sort Order"
    };
    // Each own field's key.
    static const std::pair<const QString *, uint8_t> kOwnKeys[6];
    // Which of the own fields `among` holds `key` (0: none).
    static uint8_t ownField(const QString &key, uint8_t among);
    // The entry an own field holds (mLock).
    QVariant ownValue(uint8_t field) const;
    // The dictionary with the own fields in it (mLock).
    RecordFields allFields() const;

    mutable QMutex mLock;
    RecordFields mInfo;                     // mLock
    mutable std::unique_ptr<Extras, ExtrasDeleter> mExtras; // mLock
    std::shared_ptr<const QVariantMap> mThread; // mLock
    QString mDevice;                        // mLock
    int64_t mRowId = 0;
    mutable int mSMSId = 0;                 // mLock
    int32_t mFlags = 0; // "Flags" as a number: a record's flags never change
    int mSort = 0;                          // mLock
    uint8_t mOwn = 0;                       // mLock
    SMSDataController *mDataController = nullptr;
    std::atomic<int> mChildren{0};
    std::atomic<bool> mBackup{false};
    bool mDated = false;
    bool mRegular = true;
    int64_t mEpochMSecs = 0; // 0 when undated
    int64_t mRemote = 0;
};

Q_DECLARE_METATYPE(FRSMSInfoPtr)

// The integer value of a text as the design's records read numbers: leading blanks, an
// optional sign and the digits up to the first other character; 0 without digits.
int64_t leadingInteger(const QString &text);
// A value of a record dictionary as a 32-bit signed integer (texts read as above, wider
// values keep their low 32 bits).
int32_t recordInt32(const QVariant &value);
