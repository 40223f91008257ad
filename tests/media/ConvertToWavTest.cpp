// Decoding Ogg Opus into WAV: the header's sizes with every mix of seekable and one-pass
// input and output, chained streams, inputs or outputs that cannot be used, and the samples
// against the reference decoder of the command-line tools.

#include "media/ConvertToWav.h"

#include "AudioFixtures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

uint32_t le32(const QByteArray &bytes, int at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = value << 8 | uint8_t(bytes.at(at + i));
    return value;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

// A named pipe that a thread feeds with `bytes` (or drains into `drained`), so the converter
// meets a stream it can read or write only once, front to back.
class Pipe
{
public:
    explicit Pipe(QString path) : mPath(std::move(path))
    {
        std::signal(SIGPIPE, SIG_IGN);
        ::mkfifo(encoded(mPath).constData(), 0600);
    }
    ~Pipe()
    {
        if (mThread.joinable())
            mThread.join();
    }
    void feed(QByteArray bytes)
    {
        mThread = std::thread([this, bytes] {
            const int fd = ::open(encoded(mPath).constData(), O_WRONLY);
            for (qsizetype done = 0; fd >= 0 && done < bytes.size();) {
                const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
                if (n <= 0)
                    break;
                done += n;
            }
            ::close(fd);
        });
    }
    void drain()
    {
        mThread = std::thread([this] {
            const int fd = ::open(encoded(mPath).constData(), O_RDONLY);
            char buffer[65536];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                mDrained.append(buffer, n);
            ::close(fd);
        });
    }
    QByteArray drained()
    {
        if (mThread.joinable())
            mThread.join();
        return mDrained;
    }
    const QString &path() const { return mPath; }

private:
    QString mPath;
    std::thread mThread;
    QByteArray mDrained;
};

} // namespace

TEST(ConvertToWav, HeaderFieldsAndSizeLimits)
{
    unsigned char header[kWavHeaderSize];
    make_wav_header(header, 48000);
    const QByteArray bytes(reinterpret_cast<const char *>(header), kWavHeaderSize);
    EXPECT_EQ(bytes.left(4), "RIFF");
    EXPECT_EQ(bytes.mid(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.mid(16, 20).toHex(), "100000000100020080bb000000ee020004001000");
    EXPECT_EQ(bytes.mid(36, 4), "data");
    EXPECT_EQ(le32(bytes, 4), 192036u);
    EXPECT_EQ(le32(bytes, 40), 192000u);

    const struct
    {
        int64_t frames;
        uint32_t riff, data;
    } cases[] = {
        {1, 40, 4},
        {0x1FFFFFF6, 0x7FFFFFFC, 0x7FFFFFD8},
        {0x1FFFFFF7, 0x7FFFFFFF, 0x7FFFFFFF},
        {0, 0x7FFFFFFF, 0x7FFFFFFF},
        {-5, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.frames);
        make_wav_header(header, c.frames);
        const QByteArray h(reinterpret_cast<const char *>(header), kWavHeaderSize);
        EXPECT_EQ(le32(h, 4), c.riff);
        EXPECT_EQ(le32(h, 40), c.data);
    }
}

TEST(ConvertToWav, SizesAreRightWhicheverSideCanSeek)
{
    const QByteArray mono = AudioFixtures::opusTone(1, 1.0);
    ASSERT_FALSE(mono.isEmpty()) << "no Opus encoder in this FFmpeg";
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("voice.opus"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mono);
    }

    // The reference: both sides are files.
    const QString wav = dir.filePath(QStringLiteral("voice.wav"));
    ASSERT_EQ(convertToWav(encoded(input).constData(), encoded(wav).constData()), 0);
    const QByteArray reference = readAll(wav);
    ASSERT_EQ(reference.size(), kWavHeaderSize + 192000);
    EXPECT_EQ(le32(reference, 4), 192036u);
    EXPECT_EQ(le32(reference, 40), 192000u);
    // Mono comes out on both channels.
    bool bothSidesAlike = true;
    for (int i = kWavHeaderSize; i + 4 <= reference.size(); i += 4)
        bothSidesAlike = bothSidesAlike && reference.mid(i, 2) == reference.mid(i + 2, 2);
    EXPECT_TRUE(bothSidesAlike);

    const struct
    {
        const char *name;
        bool inputIsPipe, outputIsPipe;
        uint32_t riff, data;
    } cases[] = {
        {"file to pipe: sizes from the input's length", false, true, 192036, 192000},
        {"pipe to file: header rewritten after decoding", true, false, 192036, 192000},
        {"pipe to pipe: sizes unknown", true, true, 0x7FFFFFFF, 0x7FFFFFFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir caseDir;
        Pipe in(caseDir.filePath(QStringLiteral("in")));
        Pipe out(caseDir.filePath(QStringLiteral("out")));
        const QString from = c.inputIsPipe ? in.path() : input;
        const QString to = c.outputIsPipe ? out.path() : caseDir.filePath(QStringLiteral("out.wav"));
        if (c.inputIsPipe)
            in.feed(mono);
        if (c.outputIsPipe)
            out.drain();
        ASSERT_EQ(convertToWav(encoded(from).constData(), encoded(to).constData()), 0);
        const QByteArray result = c.outputIsPipe ? out.drained() : readAll(to);
        ASSERT_EQ(result.size(), reference.size());
        EXPECT_EQ(le32(result, 4), c.riff);
        EXPECT_EQ(le32(result, 40), c.data);
        EXPECT_TRUE(result.mid(kWavHeaderSize) == reference.mid(kWavHeaderSize));
    }
}

TEST(ConvertToWav, ChainedStreamsDecodeAsOneStereoStream)
{
    const QByteArray first = AudioFixtures::opusTone(2, 0.5, 1);
    const QByteArray second = AudioFixtures::opusTone(1, 0.5, 2);
    ASSERT_FALSE(first.isEmpty());
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("chain.opus"));
    const QString wav = dir.filePath(QStringLiteral("chain.wav"));
    QFile file(input);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(first + second);
    file.close();
    ASSERT_EQ(convertToWav(encoded(input).constData(), encoded(wav).constData()), 0);
    const QByteArray result = readAll(wav);
    EXPECT_EQ(result.size(), kWavHeaderSize + 4 * 48000);
    EXPECT_EQ(le32(result, 40), 4u * 48000);
}

TEST(ConvertToWav, UnusableInputOrOutputFailsWithoutAnOutputFile)
{
    const QByteArray opus = AudioFixtures::opusTone(1, 0.2);
    ASSERT_FALSE(opus.isEmpty());
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray input;
        const char *output;
    } cases[] = {
        {"not Ogg Opus", QByteArray("RIFF....WAVEfmt not really audio"), "out.wav"},
        {"cut inside its headers", opus.left(40), "out.wav"},
        {"empty", QByteArray(), "out.wav"},
        {"output folder missing", opus, "missing/out.wav"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = dir.filePath(QStringLiteral("in.opus"));
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.input);
        file.close();
        const QString output = dir.filePath(QLatin1String(c.output));
        EXPECT_EQ(convertToWav(encoded(input).constData(), encoded(output).constData()), 1);
        EXPECT_FALSE(QFile::exists(output));
    }
    EXPECT_EQ(convertToWav(encoded(dir.filePath(QStringLiteral("absent.opus"))).constData(),
                           encoded(dir.filePath(QStringLiteral("out.wav"))).constData()),
              1);
}

TEST(ConvertToWav, EmptyStreamHeaderSaysWhatTheOutputHolds)
{
    const QByteArray empty = AudioFixtures::emptyOpusStream();
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("empty.opus"));
    {
        QFile file(input);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(empty);
    }
    // A seekable output ends with its real sizes: nothing after the header.
    const QString wav = dir.filePath(QStringLiteral("empty.wav"));
    ASSERT_EQ(convertToWav(encoded(input).constData(), encoded(wav).constData()), 0);
    const QByteArray file = readAll(wav);
    ASSERT_EQ(file.size(), kWavHeaderSize);
    EXPECT_EQ(le32(file, 4), 36u);
    EXPECT_EQ(le32(file, 40), 0u);
    // A pipe cannot be rewritten: the sizes stay "unknown".
    Pipe out(dir.filePath(QStringLiteral("out")));
    out.drain();
    ASSERT_EQ(convertToWav(encoded(input).constData(), encoded(out.path()).constData()), 0);
    const QByteArray piped = out.drained();
    ASSERT_EQ(piped.size(), kWavHeaderSize);
    EXPECT_EQ(le32(piped, 4), 0x7FFFFFFFu);
    EXPECT_EQ(le32(piped, 40), 0x7FFFFFFFu);
}

namespace {

// A 16-bit PCM WAV file of a 440 Hz tone (with a second tone on the right of a stereo file).
QByteArray toneWav(int channels, double seconds)
{
    const int frames = int(seconds * 48000);
    QByteArray pcm;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const auto v = int16_t(9000 * std::sin(2 * M_PI * (440.0 + 220.0 * c) * i / 48000.0));
            pcm.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
        }
    QByteArray h("RIFF\0\0\0\0WAVEfmt ", 16);
    auto le = [](QByteArray &b, uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.append(char((v >> (8 * i)) & 0xff));
    };
    le(h, 16, 4);
    le(h, 1, 2);
    le(h, uint32_t(channels), 2);
    le(h, 48000, 4);
    le(h, uint32_t(48000 * 2 * channels), 4);
    le(h, uint32_t(2 * channels), 2);
    le(h, 16, 2);
    h.append("data");
    le(h, uint32_t(pcm.size()), 4);
    h += pcm;
    const uint32_t riff = uint32_t(h.size() - 8);
    for (int i = 0; i < 4; ++i)
        h[4 + i] = char((riff >> (8 * i)) & 0xff);
    return h;
}

// The samples of a WAV file's "data" chunk.
QByteArray dataChunk(const QByteArray &wav)
{
    qsizetype at = 12;
    while (at + 8 <= wav.size()) {
        const uint32_t size = le32(wav, int(at + 4));
        if (wav.mid(at, 4) == "data")
            return wav.mid(at + 8, size == 0x7FFFFFFF ? -1 : qsizetype(size));
        at += 8 + size + (size & 1);
    }
    return {};
}

bool run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

TEST(ConvertToWav, SamplesMatchTheReferenceDecoder)
{
    const QString opusenc = QStandardPaths::findExecutable("opusenc");
    const QString opusdec = QStandardPaths::findExecutable("opusdec");
    if (opusenc.isEmpty() || opusdec.isEmpty())
        GTEST_SKIP() << "opus-tools are not installed (scripts/install-deps.sh)";
    QTemporaryDir dir;
    const auto encode = [&](const QString &name, int channels) {
        const QString wav = dir.filePath(name + ".wav");
        QFile file(wav);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(toneWav(channels, 1.0));
        file.close();
        const QString opus = dir.filePath(name + ".opus");
        EXPECT_TRUE(run(opusenc, {"--quiet", "--serial", QString::number(channels), wav, opus}));
        return opus;
    };
    const QString mono = encode("mono", 1);
    const QString stereo = encode("stereo", 2);
    const QString chained = dir.filePath("chained.opus");
    {
        QFile out(chained);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(readAll(mono) + readAll(stereo));
    }
    const struct
    {
        const char *name;
        QString input;
    } cases[] = {{"mono", mono}, {"stereo", stereo}, {"chained", chained}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString reference = dir.filePath(QString(c.name) + "-reference.wav");
        ASSERT_TRUE(run(opusdec, {"--quiet", "--force-stereo", "--rate", "48000", "--no-dither", c.input, reference}));
        const QByteArray expected = dataChunk(readAll(reference));
        ASSERT_FALSE(expected.isEmpty());

        const QString ours = dir.filePath(QString(c.name) + "-ours.wav");
        {
            // Back on however this block is left: the switch is process-wide.
            const std::unique_ptr<void, void (*)(void *)> ditherBack(&dir, [](void *) { setConvertToWavDither(true); });
            setConvertToWavDither(false);
            ASSERT_EQ(convertToWav(encoded(c.input).constData(), encoded(ours).constData()), 0);
        }
        const QByteArray exact = readAll(ours);
        EXPECT_EQ(le32(exact, 40), uint32_t(expected.size())) << "same frame count";
        EXPECT_TRUE(exact.mid(kWavHeaderSize) == expected) << "identical samples without dither";

        ASSERT_EQ(convertToWav(encoded(c.input).constData(), encoded(ours).constData()), 0);
        const QByteArray dithered = readAll(ours).mid(kWavHeaderSize);
        ASSERT_EQ(dithered.size(), expected.size());
        int worst = 0;
        for (qsizetype i = 0; i + 1 < dithered.size(); i += 2) {
            const auto a = int16_t(uint8_t(dithered[i]) | uint8_t(dithered[i + 1]) << 8);
            const auto b = int16_t(uint8_t(expected[i]) | uint8_t(expected[i + 1]) << 8);
            worst = std::max(worst, std::abs(int(a) - int(b)));
        }
        EXPECT_LE(worst, 15) << "dither moves samples only a little";

        // Python's wave module reads our header.
        QProcess python;
        python.start("python3", {"-c",
                                 "import sys, wave\n"
                                 "w = wave.open(sys.argv[1])\n"
                                 "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())\n",
                                 ours});
        ASSERT_TRUE(python.waitForFinished(30000));
        EXPECT_EQ(python.readAllStandardOutput().trimmed(),
                  QByteArray("2 2 48000 ") + QByteArray::number(expected.size() / 4));
    }
}
