#pragma once
// What a device, or whatever answers in usbmuxd's place, may send before libusbmuxd and
// libimobiledevice read it. Both libraries allocate what a length field on the wire claims
// (up to 4 GB for one AFC or property-list reply) and wait in a blocking receive for as long
// as the peer likes. The real backend therefore owns every connection the libraries make: it
// points them (USBMUXD_SOCKET_ADDRESS) at a private socket of its own and passes each
// connection on to the real usbmuxd through a relay that reads every frame's header from
// the far side, checks it and only then hands the frame on. A frame past its bound, one that
// stops arriving half-way, or a reply to usbmuxd, lockdown or the file service that does not
// begin in time, cuts the connection: the library sees the device leave. So does a usbmuxd
// message whose property list holds a string with a NUL byte: libusbmuxd reads its strings
// through libplist's getter, which aborts the program on one.
//
// The frames: usbmuxd's messages (16-byte header) until a connection to the device stands,
// then the device's: a 4-byte big-endian length (lockdown and every property-list service,
// and the backup service's file pieces), an AFC header ("CFA6LPAA", then its lengths), or a
// TLS record once a session is encrypted. The three cannot be mistaken for one another: a
// property-list length beginning with AFC's "C" or a TLS record type would be far past the
// bound anyway.
//
// Threads: one accepting thread, two per connection (one per direction, so neither side's
// full buffer can stall the other). A thread that cannot start drops its connection.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mobiledevice::real {

inline constexpr uint32_t kMaxMuxMessage = 1u << 20;            // a usbmuxd message
inline constexpr uint64_t kMaxDeviceFrame = uint64_t(32) << 20; // one frame of a device service
inline constexpr uint32_t kMaxTlsRecord = (1u << 14) + 2048;    // TLS's own bound
// A reply must begin, and a frame once begun must keep arriving, within this; the program
// sets it from its own timings (AMDSetReplyBound).
inline constexpr int kDefaultReplyBoundMs = 30000;

// The checks of one connection's replies, fed the bytes as they arrive.
class ReplyBounds
{
public:
    // What the library sent on the connection: a usbmuxd Connect request is noted, so the
    // next good result turns the connection over to the device's own frames.
    void libraryWrote(const char *data, size_t size);
    // Whether libraryWrote still needs the bytes themselves; once it does not, the count
    // alone is told to libraryWroteUnread.
    bool readsLibraryBytes() const { return !(mDevice && mAnswersEveryRequest); }
    void libraryWroteUnread(size_t size);
    // The far side's bytes: appended to `pass` as far as they may reach the library; false
    // when the connection must be cut.
    bool peerWrote(const char *data, size_t size, std::string &pass);
    // How many of `size` bytes just come from the far side are the rest of a frame's body
    // already checked: they pass on as they are, unread and uncopied. The bytes after them go
    // to peerWrote.
    size_t passBody(size_t size);
    // Within a frame (or a usbmuxd message) that has begun and not ended.
    bool midFrame() const { return !mHeld.empty() || mBodyLeft > 0; }
    // Bytes of the current frame's checked body still to come.
    uint64_t bodyLeft() const { return mBodyLeft; }
    bool toDevice() const { return mDevice; }
    // The library asked and nothing has come back since, on a connection where every
    // request is answered: usbmuxd's, lockdown's and the file service's. Other services
    // (the backup's device link) may rightly stay silent after the host speaks.
    bool answersEveryRequest() const { return !mDevice || mAnswersEveryRequest; }
    bool awaitsReply() const { return mAwaiting && answersEveryRequest(); }

private:
    bool muxMessage(std::string &pass);
    bool deviceHeader(std::string &pass);

    bool mDevice = false;       // past usbmuxd, the device's own frames
    bool mConnectAsked = false; // a Connect request awaits its result
    bool mToLockdown = false;   // the Connect asked for lockdown's port
    bool mAnswersEveryRequest = false;
    bool mAwaiting = false; // the library wrote after the far side's last byte
    std::string mAsked;     // the library's usbmuxd bytes not yet a whole message
    std::string mHeld;      // the far side's bytes held until a header is whole
    uint64_t mBodyLeft = 0; // bytes of the current frame still to pass
};

// Starts the relay and points the libraries at it; called before their first connection.
// When it cannot start, the libraries are pointed at a socket that does not exist: no
// connection is made rather than one without bounds.
void guardTheWire();
// How long a device has to begin a reply; read at every wait, so a change holds for the next.
void setReplyBound(int milliseconds);
int replyBound();

// The usbmuxd the relay passes connections on to, as the environment named it ("" for the
// system's socket).
std::string guardedAddress();

} // namespace mobiledevice::real
