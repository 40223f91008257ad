// A file read or written in pieces gives the same bytes whatever else is asked on its
// connection between the pieces: the real backend keeps a piece ahead of a reader or writer
// that goes straight through a file, and must never let that show.

#include "DeviceUnderTest.h"

#include <QSaveFile>

#include <cstdlib>

namespace {

QByteArray readPiece(AFCConnectionRef files, AFCFileRef file, uint32_t length, AFCError *error = nullptr)
{
    QByteArray piece(qsizetype(length), '\0');
    const AFCError result = AFCFileRefRead(files, file, piece.data(), &length);
    if (error)
        *error = result;
    piece.truncate(result == kAFCSuccess ? qsizetype(length) : 0);
    return piece;
}

std::string freeBytes(AFCConnectionRef files)
{
    AFCDictionaryRef values = nullptr;
    std::string found = "0";
    if (AFCDeviceInfoOpen(files, &values) != kAFCSuccess)
        return found;
    char *key = nullptr, *value = nullptr;
    while (AFCKeyValueRead(values, &key, &value) == kAFCSuccess && key)
        if (std::string(key) == "FSFreeBytes")
            found = value;
    AFCKeyValueClose(values);
    return found;
}

} // namespace

TEST_F(BACKEND_FIXTURE, PiecesReadStraightThroughKeepTheirPlaceWhateverComesBetween)
{
    AMDeviceRef device = attach(QStringLiteral("usb-phone"));
    ASSERT_TRUE(device);
    startSession(device);
    AFCConnectionRef files = openFiles(device);
    ASSERT_TRUE(files);
    constexpr uint32_t kPiece = 256 * 1024;
    const QByteArray bytes = noiseBytes(4 * 1024 * 1024 + 100);
    ASSERT_EQ(writeAll(files, "/Fernlow/pieces.bin", bytes), kAFCSuccess);

    AFCFileRef file = 0;
    ASSERT_EQ(AFCFileRefOpen(files, "/Fernlow/pieces.bin", kAFCFileModeRead, &file), kAFCSuccess);
    qsizetype at = 0;
    const auto expectNext = [&](uint32_t length, const char *after) {
        SCOPED_TRACE(after);
        AFCError error = kAFCUnknownError;
        const QByteArray piece = readPiece(files, file, length, &error);
        ASSERT_EQ(error, kAFCSuccess);
        ASSERT_EQ(piece, bytes.mid(at, length));
        at += piece.size();
    };
    for (int i = 0; i < 3; ++i)
        expectNext(kPiece, "a straight run");
    // Other requests on the connection between two pieces.
    EXPECT_EQ(info(files, "/Fernlow/pieces.bin", "st_size"), std::to_string(bytes.size()));
    expectNext(kPiece, "a request for the file's information");
    EXPECT_EQ(list(files, "/Fernlow").empty(), false);
    expectNext(kPiece, "a listing");
    expectNext(kPiece, "another piece");
    // A piece of another length, then a run again.
    expectNext(1000, "a shorter piece");
    for (int i = 0; i < 3; ++i)
        expectNext(kPiece, "a second run");
    // A seek in the middle of a run.
    ASSERT_EQ(AFCFileRefSeek(files, file, 17, kAFCSeekSet), kAFCSuccess);
    at = 17;
    for (int i = 0; i < 3; ++i)
        expectNext(kPiece, "a run after a seek");
    // A second file read on the same connection in the middle of the run.
    EXPECT_EQ(readAll(files, "/Fernlow/pieces.bin"), bytes);
    expectNext(kPiece, "a whole other read");
    // To the end: the last piece is short, and then nothing.
    while (at < bytes.size())
        expectNext(kPiece, "the rest");
    EXPECT_EQ(readPiece(files, file, kPiece), QByteArray());
    EXPECT_EQ(AFCFileRefClose(files, file), kAFCSuccess);

    // Closed with a piece still ahead: the connection answers as before.
    ASSERT_EQ(AFCFileRefOpen(files, "/Fernlow/pieces.bin", kAFCFileModeRead, &file), kAFCSuccess);
    at = 0;
    for (int i = 0; i < 4; ++i)
        expectNext(kPiece, "a run cut short");
    EXPECT_EQ(AFCFileRefClose(files, file), kAFCSuccess);
    EXPECT_EQ(readAll(files, "/Fernlow/pieces.bin"), bytes);
    EXPECT_EQ(info(files, "/Fernlow/pieces.bin", "st_ifmt"), "S_IFREG");
    AFCConnectionClose(files);
}

// A write the device refuses is reported, if not by its own call then by the next write or the
// close: a writer never takes a short file for a whole one.
TEST_F(BACKEND_FIXTURE, AWriteTheDeviceRefusesFailsTheRunOfPieces)
{
    constexpr uint32_t kPiece = 1024 * 1024;
    AMDeviceRef device = attach(QStringLiteral("usb-phone"));
    ASSERT_TRUE(device);
    startSession(device);
    AFCConnectionRef files = openFiles(device);
    ASSERT_TRUE(files);
    // Room for three and a half pieces more.
    const QString settingsPath = folder() + QStringLiteral("/device.plist");
    plist_t settings = readPlistAt(settingsPath);
    ASSERT_TRUE(settings);
    uint64_t total = 16ull * 1000 * 1000 * 1000;
    if (plist_t given = plist_dict_get_item(settings, "TotalBytes"))
        plist_get_uint_val(given, &total);
    const uint64_t used = total - std::stoull(freeBytes(files));
    plist_dict_set_item(settings, "TotalBytes", plist_new_uint(used + 3 * kPiece + kPiece / 2));
    char *xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(settings, &xml, &length);
    plist_free(settings);
    QSaveFile out(settingsPath);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(xml, length);
    std::free(xml);
    ASSERT_TRUE(out.commit());
    ASSERT_EQ(freeBytes(files), std::to_string(3 * kPiece + kPiece / 2));

    const QByteArray piece = noiseBytes(kPiece);
    AFCFileRef file = 0;
    ASSERT_EQ(AFCFileRefOpen(files, "/Fernlow/full.bin", kAFCFileModeWrite, &file), kAFCSuccess);
    AFCError failed = kAFCSuccess;
    int pieces = 0;
    for (; pieces < 8 && failed == kAFCSuccess; ++pieces)
        failed = AFCFileRefWrite(files, file, piece.constData(), kPiece);
    const AFCError closed = AFCFileRefClose(files, file);
    EXPECT_TRUE(failed == kAFCNoSpaceError || closed == kAFCNoSpaceError) << failed << " " << closed;
    EXPECT_LE(pieces, 5); // the failure comes no later than one piece after the refused one
    // Nothing past what fitted landed, and the connection answers as before.
    EXPECT_EQ(info(files, "/Fernlow/full.bin", "st_size"), std::to_string(3 * kPiece));
    EXPECT_EQ(readAll(files, "/Fernlow/full.bin"), piece.repeated(3));
    EXPECT_EQ(AFCRemovePath(files, "/Fernlow/full.bin"), kAFCSuccess);
    AFCConnectionClose(files);
}

// A status number past every code the file service knows, sent in place of a piece, is a
// failure: never an end of file that would make a short copy look whole.
TEST_F(BACKEND_FIXTURE, AStrangeStatusInPlaceOfAPieceFailsTheRead)
{
    if (!realBackend())
        GTEST_SKIP() << "the wire's faults are the test device server's";
    constexpr uint32_t kPiece = 256 * 1024;
    AMDeviceRef device = attach(QStringLiteral("usb-phone"));
    ASSERT_TRUE(device);
    startSession(device);
    AFCConnectionRef files = openFiles(device);
    ASSERT_TRUE(files);
    const QByteArray bytes = noiseBytes(8 * kPiece);
    ASSERT_EQ(writeAll(files, "/Fernlow/status.bin", bytes), kAFCSuccess);
    for (const uint64_t status : {uint64_t(0x80000000u), uint64_t(0xffffffffu), uint64_t(1) << 32, ~uint64_t(0)}) {
        SCOPED_TRACE(status);
        AFCFileRef file = 0;
        ASSERT_EQ(AFCFileRefOpen(files, "/Fernlow/status.bin", kAFCFileModeRead, &file), kAFCSuccess);
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(readPiece(files, file, kPiece).size(), kPiece);
        plist_t wire = plist_new_dict();
        plist_dict_set_item(wire, "AFCBadStatus", plist_new_uint(status));
        setWireFaults(wire);
        plist_free(wire);
        // The piece already asked for may come whole; the next is refused.
        AFCError error = kAFCSuccess;
        QByteArray piece = readPiece(files, file, kPiece, &error);
        if (error == kAFCSuccess) {
            EXPECT_EQ(piece, bytes.mid(3 * kPiece, kPiece));
            piece = readPiece(files, file, kPiece, &error);
        }
        EXPECT_NE(error, kAFCSuccess);
        setWireFaults(nullptr);
        AFCFileRefClose(files, file);
        EXPECT_EQ(readAll(files, "/Fernlow/status.bin"), bytes);
    }
    AFCConnectionClose(files);
}
