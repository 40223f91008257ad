#include "RealFilePieces.h"

#include "RealWireGuard.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <endian.h>

namespace mobiledevice::real {

namespace {

constexpr char kMagic[8] = {'C', 'F', 'A', '6', 'L', 'P', 'A', 'A'};
constexpr size_t kHeader = 40;
constexpr uint64_t kStatus = 0x01;
constexpr uint64_t kData = 0x02;
constexpr uint64_t kFileRead = 0x0f;
constexpr uint64_t kFileWrite = 0x10;
// Smaller pieces are a ranged read or a small file's: one at a time, as asked.
constexpr uint32_t kSmallestStreamedPiece = 64 * 1024;
// Pieces of a stream taken before the next is asked ahead: a reader that stops after its
// first piece (a file's header) never has one fetched for nothing.
constexpr int kPiecesBeforeAhead = 2;

void putHeader(char *at, uint64_t thisLength, uint64_t entireLength, uint64_t packet, uint64_t operation)
{
    std::memcpy(at, kMagic, 8);
    const uint64_t fields[4] = {htole64(entireLength), htole64(thisLength), htole64(packet), htole64(operation)};
    std::memcpy(at + 8, fields, sizeof fields);
}

void putWord(char *at, uint64_t value)
{
    const uint64_t little = htole64(value);
    std::memcpy(at, &little, 8);
}

uint64_t word(const char *at)
{
    uint64_t little = 0;
    std::memcpy(&little, at, 8);
    return le64toh(little);
}

// A status number as the library hands it on; one past every code is a failure, never 0.
int statusCode(uint64_t status)
{
    return status <= uint64_t(INT_MAX) ? int(status) : int(AFC_E_UNKNOWN_ERROR);
}

} // namespace

int FilePieces::read(afc_client_t afc, uint64_t file, char *buffer, uint32_t wanted, uint32_t &got)
{
    got = 0;
    if (!mTransport)
        return afc_file_read(afc, file, buffer, wanted, &got);
    if (mBroken)
        return AFC_E_MUX_ERROR;
    uint64_t packet = 0;
    if (mAhead == Ahead::Read && mAheadFile == file && mAheadLength == wanted) {
        mAhead = Ahead::None;
        packet = mAheadPacket;
    } else {
        if (const int error = settle(afc, 0))
            return error;
        if (!sendRead(file, wanted, packet))
            return fail();
    }
    const int status = receiveData(packet, buffer, wanted, got);
    if (status != AFC_E_SUCCESS || got < wanted) {
        if (file == mStreamFile)
            mStreamFile = 0; // the end, or a failure: nothing more is asked ahead
        return status;
    }
    counted(file, wanted);
    // A failed send breaks the connection; the piece in hand is whole all the same.
    if (streaming(file, wanted) && sendRead(file, wanted, mAheadPacket)) {
        mAhead = Ahead::Read;
        mAheadFile = file;
        mAheadLength = wanted;
    }
    return AFC_E_SUCCESS;
}

int FilePieces::write(afc_client_t afc, uint64_t file, const char *data, uint32_t length)
{
    if (!mTransport) {
        while (length > 0) {
            uint32_t written = 0;
            const int answer = afc_file_write(afc, file, data, length, &written);
            if (answer != AFC_E_SUCCESS)
                return answer;
            if (written == 0 || written > length)
                return AFC_E_WRITE_ERROR;
            data += written;
            length -= written;
        }
        return AFC_E_SUCCESS;
    }
    if (mBroken)
        return AFC_E_MUX_ERROR;
    if (mFailedFile != 0 && mFailedFile == file) {
        mFailedFile = 0;
        return mFailedStatus;
    }
    const bool oneAhead = mAhead == Ahead::Write && mAheadFile == file;
    if (!oneAhead) {
        if (const int error = settle(afc, 0))
            return error;
    }
    uint64_t packet = 0;
    if (!sendWrite(file, data, length, packet))
        return fail();
    counted(file, length);
    if (oneAhead) {
        // This piece goes ahead in its turn; the one before is answered meanwhile.
        const int before = receiveStatus(mAheadPacket);
        if (mBroken)
            return AFC_E_MUX_ERROR;
        mAheadPacket = packet;
        mAheadLength = length;
        if (before != AFC_E_SUCCESS && file == mStreamFile)
            mStreamFile = 0;
        return before;
    }
    if (streaming(file, length)) {
        mAhead = Ahead::Write;
        mAheadFile = file;
        mAheadLength = length;
        mAheadPacket = packet;
        return AFC_E_SUCCESS;
    }
    return receiveStatus(packet);
}

void FilePieces::opened(uint64_t file)
{
    mStreamFile = file;
    mStreamLength = 0;
    mStreamPieces = 0;
    if (mFailedFile == file)
        mFailedFile = 0;
}

int FilePieces::seeking(afc_client_t afc, uint64_t file)
{
    const int error = settle(afc, 0);
    if (file == mStreamFile)
        mStreamFile = 0;
    return error;
}

int FilePieces::closing(afc_client_t afc, uint64_t file)
{
    const int error = settle(afc, file);
    if (file == mStreamFile)
        mStreamFile = 0;
    if (error)
        return error;
    if (mFailedFile != 0 && mFailedFile == file) {
        mFailedFile = 0;
        return mFailedStatus;
    }
    return AFC_E_SUCCESS;
}

int FilePieces::settle(afc_client_t afc, uint64_t closingFile)
{
    if (!mTransport)
        return AFC_E_SUCCESS;
    if (mBroken)
        return AFC_E_MUX_ERROR;
    const Ahead ahead = mAhead;
    mAhead = Ahead::None;
    if (ahead == Ahead::None)
        return AFC_E_SUCCESS;
    if (ahead == Ahead::Write) {
        const int status = receiveStatus(mAheadPacket);
        if (mBroken)
            return AFC_E_MUX_ERROR;
        if (status != AFC_E_SUCCESS) {
            mFailedFile = mAheadFile;
            mFailedStatus = status;
            if (mAheadFile == mStreamFile)
                mStreamFile = 0;
        }
        return AFC_E_SUCCESS;
    }
    // A piece read ahead that nobody takes: dropped, and the file's position moved back over
    // it, so the next read of the handle starts where the caller left off.
    uint64_t operation = 0, status = 0, payload = 0;
    bool hasStatus = false;
    if (!receiveHeader(mAheadPacket, operation, status, hasStatus, payload) || !drop(payload))
        return fail();
    if (operation == kData && payload > 0 && mAheadFile != closingFile &&
        afc_file_seek(afc, mAheadFile, -int64_t(payload), SEEK_CUR) != AFC_E_SUCCESS)
        return fail(); // the handle's position is not where its reader thinks
    return AFC_E_SUCCESS;
}

bool FilePieces::streaming(uint64_t file, uint32_t length) const
{
    return file != 0 && file == mStreamFile && length == mStreamLength && length >= kSmallestStreamedPiece &&
           mStreamPieces >= kPiecesBeforeAhead;
}

void FilePieces::counted(uint64_t file, uint32_t length)
{
    if (file == 0 || file != mStreamFile)
        return;
    if (mStreamPieces == 0)
        mStreamLength = length;
    if (length == mStreamLength)
        ++mStreamPieces;
    else
        mStreamFile = 0;
}

bool FilePieces::sendRead(uint64_t file, uint32_t wanted, uint64_t &packet)
{
    packet = mNextPacket++;
    char request[kHeader + 16];
    putHeader(request, sizeof request, sizeof request, packet, kFileRead);
    putWord(request + kHeader, file);
    putWord(request + kHeader + 8, wanted);
    return sendAll(request, sizeof request);
}

bool FilePieces::sendWrite(uint64_t file, const char *data, uint32_t length, uint64_t &packet)
{
    packet = mNextPacket++;
    char head[kHeader + 8];
    putHeader(head, sizeof head, sizeof head + uint64_t(length), packet, kFileWrite);
    putWord(head + kHeader, file);
    return sendAll(head, sizeof head) && sendAll(data, length);
}

int FilePieces::receiveData(uint64_t packet, char *buffer, uint32_t wanted, uint32_t &got)
{
    got = 0;
    uint64_t operation = 0, status = 0, payload = 0;
    bool hasStatus = false;
    if (!receiveHeader(packet, operation, status, hasStatus, payload))
        return fail();
    if (operation != kData) {
        if (!drop(payload))
            return fail();
        if (operation != kStatus)
            return AFC_E_UNKNOWN_PACKET_TYPE;
        return hasStatus ? statusCode(status) : int(AFC_E_OP_HEADER_INVALID);
    }
    // Never more than the caller's buffer holds; the rest is dropped.
    const uint64_t kept = std::min<uint64_t>(payload, wanted);
    if (!receiveAll(buffer, size_t(kept)) || !drop(payload - kept))
        return fail();
    got = uint32_t(kept);
    return AFC_E_SUCCESS;
}

int FilePieces::receiveStatus(uint64_t packet)
{
    uint64_t operation = 0, status = 0, payload = 0;
    bool hasStatus = false;
    if (!receiveHeader(packet, operation, status, hasStatus, payload) || !drop(payload))
        return fail();
    if (operation != kStatus)
        return AFC_E_UNKNOWN_PACKET_TYPE;
    return hasStatus ? statusCode(status) : int(AFC_E_OP_HEADER_INVALID);
}

bool FilePieces::receiveHeader(uint64_t packet, uint64_t &operation, uint64_t &status, bool &hasStatus,
                               uint64_t &payload)
{
    char header[kHeader];
    if (!receiveAll(header, sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
        return false;
    const uint64_t entire = word(header + 8), thisLength = word(header + 16);
    if (thisLength < kHeader || entire < thisLength || word(header + 24) != packet)
        return false;
    operation = word(header + 32);
    uint64_t extra = thisLength - kHeader;
    hasStatus = extra >= 8;
    if (hasStatus) {
        char number[8];
        if (!receiveAll(number, sizeof number))
            return false;
        status = word(number);
        extra -= 8;
    }
    payload = entire - thisLength;
    return drop(extra);
}

bool FilePieces::sendAll(const char *data, size_t length)
{
    while (length > 0) {
        uint32_t sent = 0;
        const uint32_t part = uint32_t(std::min<size_t>(length, UINT32_MAX));
        if (service_send(mTransport, data, part, &sent) != SERVICE_E_SUCCESS || sent == 0 || sent > part)
            return false;
        data += sent;
        length -= sent;
    }
    return true;
}

bool FilePieces::receiveAll(char *data, size_t length)
{
    while (length > 0) {
        uint32_t received = 0;
        const uint32_t part = uint32_t(std::min<size_t>(length, UINT32_MAX));
        const service_error_t error =
            service_receive_with_timeout(mTransport, data, part, &received, unsigned(replyBound()));
        if (error != SERVICE_E_SUCCESS || received == 0 || received > part)
            return false;
        data += received;
        length -= received;
    }
    return true;
}

bool FilePieces::drop(uint64_t length)
{
    char scratch[16 * 1024];
    while (length > 0) {
        const size_t part = size_t(std::min<uint64_t>(length, sizeof scratch));
        if (!receiveAll(scratch, part))
            return false;
        length -= part;
    }
    return true;
}

int FilePieces::fail()
{
    mBroken = true;
    mAhead = Ahead::None;
    return AFC_E_MUX_ERROR;
}

} // namespace mobiledevice::real
