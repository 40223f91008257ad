#include "media/VideoFrame.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>
#include <mutex>

namespace VideoFrame {

namespace {

// Bounds the decoding of a file that cannot seek, or whose timestamps never reach the middle.
constexpr int kMostFramesDecoded = 3000;
// A frame bigger than this is no frame of a message's video (and its buffer would be huge).
constexpr int kLargestSide = 16384;

struct FormatCloser
{
    void operator()(AVFormatContext *format) const { avformat_close_input(&format); }
};
struct CodecCloser
{
    void operator()(AVCodecContext *codec) const { avcodec_free_context(&codec); }
};
struct FrameFreer
{
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer
{
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};

void quietLibraryLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

// Quarter turns clockwise that make the picture upright (0 to 3).
int quarterTurns(const AVStream *stream)
{
    size_t size = 0;
    const uint8_t *matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!matrix || size < 9 * sizeof(int32_t))
        return 0;
    const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t *>(matrix));
    if (std::isnan(counterClockwise))
        return 0;
    const long turns = std::lround(-counterClockwise / 90.0);
    return int(((turns % 4) + 4) % 4);
}

QByteArray toPPM(const AVFrame *frame, int turns)
{
    const int width = frame->width, height = frame->height;
    if (width <= 0 || height <= 0 || width > kLargestSide || height > kLargestSide)
        return {};
    SwsContext *scaler = sws_getContext(width, height, AVPixelFormat(frame->format), width, height, AV_PIX_FMT_RGB24,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler)
        return {};
    const int stride = width * 3;
    QByteArray rgb(qsizetype(stride) * height, Qt::Uninitialized);
    uint8_t *planes[4] = {reinterpret_cast<uint8_t *>(rgb.data()), nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    const int rows = sws_scale(scaler, frame->data, frame->linesize, 0, height, planes, strides);
    sws_freeContext(scaler);
    if (rows != height)
        return {};
    const bool across = turns % 2 == 1;
    const int outWidth = across ? height : width, outHeight = across ? width : height;
    QByteArray ppm = QByteArrayLiteral("P6\n") + QByteArray::number(outWidth) + ' ' + QByteArray::number(outHeight)
                     + QByteArrayLiteral("\n255\n");
    const qsizetype header = ppm.size();
    ppm.resize(header + qsizetype(outWidth) * outHeight * 3);
    auto *out = reinterpret_cast<uint8_t *>(ppm.data() + header);
    const auto *in = reinterpret_cast<const uint8_t *>(rgb.constData());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int ox = x, oy = y;
            switch (turns) {
            case 1: ox = height - 1 - y, oy = x; break;
            case 2: ox = width - 1 - x, oy = height - 1 - y; break;
            case 3: ox = y, oy = width - 1 - x; break;
            default: break;
            }
            const uint8_t *from = in + qsizetype(y) * stride + x * 3;
            uint8_t *to = out + (qsizetype(oy) * outWidth + ox) * 3;
            to[0] = from[0], to[1] = from[1], to[2] = from[2];
        }
    return ppm;
}

} // namespace

QByteArray middleFrameAsPPM(const QString &path)
{
    quietLibraryLog();
    AVFormatContext *opened = nullptr;
    // "file:" keeps a path with a colon from naming another protocol.
    if (avformat_open_input(&opened, (QByteArrayLiteral("file:") + QFile::encodeName(path)).constData(), nullptr,
                            nullptr)
        < 0)
        return {};
    std::unique_ptr<AVFormatContext, FormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return {};
    const AVCodec *decoder = nullptr;
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (index < 0 || !decoder)
        return {};
    AVStream *stream = format->streams[index];
    std::unique_ptr<AVCodecContext, CodecCloser> codec(avcodec_alloc_context3(decoder));
    if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0
        || avcodec_open2(codec.get(), decoder, nullptr) < 0)
        return {};

    // The middle, in the stream's time base.
    int64_t middle = 0;
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        middle = (stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0) + stream->duration / 2;
    else if (format->duration > 0)
        middle = av_rescale_q(format->duration / 2, AV_TIME_BASE_Q, stream->time_base);
    if (middle > 0 && av_seek_frame(format.get(), index, middle, AVSEEK_FLAG_BACKWARD) >= 0)
        avcodec_flush_buffers(codec.get());
    else if (middle > 0)
        av_seek_frame(format.get(), index, 0, AVSEEK_FLAG_BACKWARD);

    std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc()), kept(av_frame_alloc());
    if (!packet || !frame || !kept)
        return {};
    bool have = false, reached = false, draining = false;
    int decoded = 0;
    while (!reached && decoded < kMostFramesDecoded) {
        if (!draining) {
            const int read = av_read_frame(format.get(), packet.get());
            if (read < 0) {
                draining = true;
                avcodec_send_packet(codec.get(), nullptr);
            } else {
                const bool ours = packet->stream_index == index;
                const int sent = ours ? avcodec_send_packet(codec.get(), packet.get()) : 0;
                av_packet_unref(packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN))
                    continue; // a damaged packet: the next may decode
            }
        }
        int received = 0;
        while ((received = avcodec_receive_frame(codec.get(), frame.get())) >= 0) {
            ++decoded;
            av_frame_unref(kept.get());
            av_frame_move_ref(kept.get(), frame.get());
            have = true;
            const int64_t at = kept->best_effort_timestamp;
            if (at == AV_NOPTS_VALUE || at >= middle) {
                reached = true;
                break;
            }
        }
        if (draining)
            break; // every frame left in the decoder came out above
    }
    return have ? toPPM(kept.get(), quarterTurns(stream)) : QByteArray();
}

} // namespace VideoFrame
