#pragma once
// A file connection's reads and writes of file contents, framed here instead of by
// libimobiledevice. The library receives each reply into a buffer of its own, copies it into
// the caller's and only then asks for the next piece: every byte crosses memory once more
// than it must, and the device sits idle while this side takes each piece. Here a reply goes
// from the socket straight into the caller's buffer, and a file read or written through
// from its start in pieces of one size keeps one request ahead of the caller, so the device
// works on the next piece meanwhile. A write's status then arrives with the next write or
// the close, which report a failure in its place; a read ahead that nobody takes is drained
// and its bytes put back (the file's position moved back) before anything else is asked.
//
// The library never sees these packets: each is answered and taken off the connection before
// the library speaks on it again. All of it runs under the file connection's mutex. A
// connection whose replies stop making sense is broken for good: nothing more is asked on it.

#include <libimobiledevice/afc.h>
#include <libimobiledevice/service.h>

#include <cstddef>
#include <cstdint>

namespace mobiledevice::real {

class FilePieces
{
public:
    // Without a transport every call goes through the library (app containers, whose
    // connection libimobiledevice makes for itself).
    FilePieces() = default;
    explicit FilePieces(service_client_t transport) : mTransport(transport) {}

    bool broken() const { return mBroken; }

    // The file service's status numbers (libimobiledevice's), 0 for success.
    int read(afc_client_t afc, uint64_t file, char *buffer, uint32_t wanted, uint32_t &got);
    int write(afc_client_t afc, uint64_t file, const char *data, uint32_t length);
    // A new handle: the one pieces may stream from or to.
    void opened(uint64_t file);
    // Before the handle is sought: the request ahead is settled; the stream ends.
    int seeking(afc_client_t afc, uint64_t file);
    // Before the handle is closed: what is still out is settled without putting anything
    // back; a write's failure not yet told is returned (the close itself still goes ahead).
    int closing(afc_client_t afc, uint64_t file);
    // Before any other request on the connection.
    int settle(afc_client_t afc) { return settle(afc, 0); }

private:
    enum class Ahead { None, Read, Write };

    int settle(afc_client_t afc, uint64_t closingFile);
    bool streaming(uint64_t file, uint32_t length) const;
    void counted(uint64_t file, uint32_t length);

    bool sendRead(uint64_t file, uint32_t wanted, uint64_t &packet);
    bool sendWrite(uint64_t file, const char *data, uint32_t length, uint64_t &packet);
    // A reply's data into `buffer` (what passes `wanted` is dropped) or its status.
    int receiveData(uint64_t packet, char *buffer, uint32_t wanted, uint32_t &got);
    int receiveStatus(uint64_t packet);
    bool receiveHeader(uint64_t packet, uint64_t &operation, uint64_t &status, bool &hasStatus, uint64_t &payload);
    bool sendAll(const char *data, size_t length);
    bool receiveAll(char *data, size_t length);
    bool drop(uint64_t length);
    int fail();

    service_client_t mTransport = nullptr;
    bool mBroken = false;
    uint64_t mNextPacket = uint64_t(1) << 40; // far from the library's own count

    Ahead mAhead = Ahead::None;
    uint64_t mAheadFile = 0;
    uint32_t mAheadLength = 0;
    uint64_t mAheadPacket = 0;

    // The handle streamed: pieces of one length from its start, never sought.
    uint64_t mStreamFile = 0;
    uint32_t mStreamLength = 0;
    int mStreamPieces = 0;

    // A write ahead that failed, to be told at that handle's next write or close.
    uint64_t mFailedFile = 0;
    int mFailedStatus = 0;
};

} // namespace mobiledevice::real
