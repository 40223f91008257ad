// libFuzzer entry point of the checks a device's replies pass before the real backend's
// libraries read them: the bytes of one connection as usbmuxd and then the device send them
// (the first byte: whether the library asked for a device connection first, and how the rest
// is cut into reads). Whatever arrives, only bytes of the input pass, in order, and a frame
// header past its bound never does. Every test run replays tests/fixtures/realdevice/fuzz/realwire.

#include "FuzzTargetName.h"

#include "mobiledevice/RealWireGuard.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void realWire(const QByteArray &input)
{
    if (input.isEmpty())
        return;
    using mobiledevice::real::ReplyBounds;
    ReplyBounds bounds;
    const quint8 mode = quint8(input[0]);
    if (mode & 1) {
        // A plist Connect request, as libusbmuxd sends it.
        const std::string plist =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>MessageType</key>"
            "<string>Connect</string></dict></plist>";
        std::string request(16, '\0');
        const uint32_t fields[4] = {uint32_t(16 + plist.size()), 1, 8, 1};
        for (int field = 0; field < 4; ++field)
            for (int byte = 0; byte < 4; ++byte)
                request[size_t(field * 4 + byte)] = char(fields[field] >> (8 * byte));
        request += plist;
        bounds.libraryWrote(request.data(), request.size());
    }
    const qsizetype piece = 1 + (mode >> 1);
    std::string passed;
    for (qsizetype at = 1; at < input.size(); at += piece) {
        std::string pass;
        const bool ok = bounds.peerWrote(input.constData() + at,
                                         size_t(std::min(piece, input.size() - at)), pass);
        passed += pass;
        if (!ok)
            break;
    }
    if (passed.size() > size_t(input.size() - 1) ||
        input.mid(1, qsizetype(passed.size())) != QByteArray::fromStdString(passed))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (fuzzTargetName() != "realwire")
        unknownFuzzTarget();
    realWire(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
