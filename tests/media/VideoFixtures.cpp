#include "VideoFixtures.h"

#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

namespace VideoFixtures {

namespace {

bool drain(AVCodecContext *encoder, AVFormatContext *output, AVStream *stream, AVPacket *packet)
{
    while (avcodec_receive_packet(encoder, packet) == 0) {
        av_packet_rescale_ts(packet, encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        if (av_interleaved_write_frame(output, packet) < 0)
            return false;
    }
    return true;
}

// BT.601 limited range, as the encoder's YUV 4:2:0 holds colours.
void fill(AVFrame *frame, const QColor &colour)
{
    const double r = colour.red(), g = colour.green(), b = colour.blue();
    const auto y = uint8_t(16 + 0.257 * r + 0.504 * g + 0.098 * b);
    const auto u = uint8_t(128 - 0.148 * r - 0.291 * g + 0.439 * b);
    const auto v = uint8_t(128 + 0.439 * r - 0.368 * g - 0.071 * b);
    for (int row = 0; row < frame->height; ++row)
        memset(frame->data[0] + row * frame->linesize[0], y, frame->width);
    for (int row = 0; row < frame->height / 2; ++row) {
        memset(frame->data[1] + row * frame->linesize[1], u, frame->width / 2);
        memset(frame->data[2] + row * frame->linesize[2], v, frame->width / 2);
    }
}

} // namespace

QByteArray colourClip(int width, int height, const QList<QColor> &colours, int framesPerColour, int quarterTurns)
{
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec)
        return {};
    QTemporaryDir folder;
    const QByteArray path = (folder.path() + QStringLiteral("/clip.mp4")).toLocal8Bit();
    AVFormatContext *output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, "mp4", path.constData()) < 0)
        return {};
    AVCodecContext *encoder = avcodec_alloc_context3(codec);
    AVStream *stream = avformat_new_stream(output, nullptr);
    AVFrame *frame = av_frame_alloc();
    AVPacket *packet = av_packet_alloc();
    bool ok = encoder && stream && frame && packet;
    if (ok) {
        encoder->width = width;
        encoder->height = height;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = AVRational{1, 10};
        encoder->framerate = AVRational{10, 1};
        encoder->gop_size = 1; // every frame a key frame: a seek lands on the frame asked for
        encoder->bit_rate = 400000;
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(encoder, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, encoder) >= 0;
        stream->time_base = encoder->time_base;
    }
    if (ok && quarterTurns % 4 != 0) {
        auto *matrix = reinterpret_cast<int32_t *>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ok = matrix != nullptr;
        if (ok)
            av_display_rotation_set(matrix, -90.0 * quarterTurns); // counter-clockwise degrees
    }
    ok = ok && avio_open(&output->pb, path.constData(), AVIO_FLAG_WRITE) >= 0
         && avformat_write_header(output, nullptr) >= 0;
    if (ok) {
        frame->format = encoder->pix_fmt;
        frame->width = width;
        frame->height = height;
        ok = av_frame_get_buffer(frame, 0) >= 0;
    }
    int64_t pts = 0;
    for (const QColor &colour : colours)
        for (int i = 0; ok && i < framesPerColour; ++i) {
            ok = av_frame_make_writable(frame) >= 0;
            fill(frame, colour);
            frame->pts = pts++;
            ok = ok && avcodec_send_frame(encoder, frame) >= 0 && drain(encoder, output, stream, packet);
        }
    ok = ok && avcodec_send_frame(encoder, nullptr) >= 0 && drain(encoder, output, stream, packet)
         && av_write_trailer(output) >= 0;
    if (output && output->pb)
        avio_closep(&output->pb);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&encoder);
    avformat_free_context(output);
    if (!ok)
        return {};
    QFile file(QString::fromLocal8Bit(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace VideoFixtures
