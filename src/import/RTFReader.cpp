#include "RTFReader.h"

#include "CodePages.h"
#include "ImportFile.h"
#include "RunAttributes.h"
#include "shell/RichTextConverter.h"

#include <QDir>
#include <QHash>
#include <QRegularExpression>

namespace RTFReader {

namespace {

using namespace RichTextConverter;

// Word processors nest a few dozen groups; deeper is damage or an attack on the stack of states.
constexpr int kMaxDepth = 256;
// Tables past these sizes hold nothing a document uses; entries beyond are ignored.
constexpr int kMaxTableEntries = 4096;
constexpr int kMaxFontName = 256;
constexpr int kMaxFieldInstruction = 4096;
// RTF numbers are 16- or 32-bit; more digits than this are damage.
constexpr int kMaxDigits = 10;
constexpr char kDefaultFont[] = "Helvetica";

enum class Destination { Text, FontTable, ColorTable, FieldInstruction, Skip };

struct Style
{
    int font = -1;
    int halfPoints = 24;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int colour = 0;
    int alignment = 0;
    int firstIndentTwips = 0;
    int leftIndentTwips = 0;
    QString link;
    bool operator==(const Style &) const = default;
};

struct State
{
    Style style;
    Destination destination = Destination::Text;
    int unicodeSkip = 1; // \ucN: characters that stand for each \u
    int field = -1;      // the field this group belongs to
};

struct Field
{
    QString instruction;
};

class Parser
{
public:
    explicit Parser(const QByteArray &data) : mData(data) {}

    std::optional<TypedAttributedString> run(QString *error)
    {
        qsizetype start = 0;
        while (start < mData.size() && isspace(static_cast<unsigned char>(mData[start])))
            ++start;
        if (!mData.mid(start, 5).startsWith("{\\rtf"))
            return fail(error, QStringLiteral("The data is not an RTF document."));
        mPos = start;
        while (mPos < mData.size()) {
            const char c = mData[mPos++];
            if (c == '{') {
                if (mStack.size() >= kMaxDepth)
                    return fail(error, QStringLiteral("The RTF document nests groups more than %1 deep.").arg(kMaxDepth));
                mStack.append(mState);
                mPendingDestination = true;
            } else if (c == '}') {
                if (mStack.isEmpty())
                    return fail(error, QStringLiteral("The RTF document closes a group it never opened."));
                closeGroup();
                mState = mStack.takeLast();
                if (mStack.isEmpty()) {
                    flush();
                    return std::move(mOut);
                }
            } else if (c == '\\') {
                controlWord();
                mPendingDestination = false;
            } else if (c == '\r' || c == '\n') {
                continue;
            } else {
                mPendingDestination = false;
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                    continue;
                if (static_cast<unsigned char>(c) >= 0x80)
                    byte(c);
                else
                    character(QChar(QLatin1Char(c)));
            }
        }
        return fail(error, QStringLiteral("The RTF document ends inside a group (it may be cut short)."));
    }

private:
    std::nullopt_t fail(QString *error, const QString &text)
    {
        if (error)
            *error = text;
        return std::nullopt;
    }

    // --- Control words --------------------------------------------------------------------------
    void controlWord()
    {
        if (mPos >= mData.size())
            return;
        const char first = mData[mPos];
        if (!isalpha(static_cast<unsigned char>(first))) {
            ++mPos;
            controlSymbol(first);
            return;
        }
        const qsizetype begin = mPos;
        while (mPos < mData.size() && isalpha(static_cast<unsigned char>(mData[mPos])) && mPos - begin < 32)
            ++mPos;
        const QByteArray word = mData.mid(begin, mPos - begin);
        bool hasParameter = false;
        bool negative = false;
        qint64 value = 0;
        if (mPos < mData.size() && mData[mPos] == '-') {
            negative = true;
            ++mPos;
        }
        int digits = 0;
        while (mPos < mData.size() && isdigit(static_cast<unsigned char>(mData[mPos]))) {
            if (digits < kMaxDigits)
                value = value * 10 + (mData[mPos] - '0');
            ++digits;
            ++mPos;
            hasParameter = true;
        }
        if (mPos < mData.size() && mData[mPos] == ' ')
            ++mPos;
        const int parameter = int(qBound<qint64>(qint64(INT_MIN), negative ? -value : value, qint64(INT_MAX)));
        const bool startsGroup = mPendingDestination;
        mPendingDestination = false;
        word_(word, hasParameter, parameter, startsGroup);
    }

    void controlSymbol(char symbol)
    {
        switch (symbol) {
        case '\\':
        case '{':
        case '}':
            character(QChar(QLatin1Char(symbol)));
            break;
        case '~':
            character(QChar(0x00A0));
            break;
        case '_':
            character(QChar(0x2011));
            break;
        case '-':
            break;
        case '\'': {
            if (mPos + 2 > mData.size()) {
                mPos = mData.size();
                break;
            }
            bool ok = false;
            const int b = mData.mid(mPos, 2).toInt(&ok, 16);
            mPos += 2;
            if (ok)
                byte(char(b));
            break;
        }
        case '*':
            // An optional destination this reader does not know: its whole group goes.
            if (!startsFieldInstruction())
                mState.destination = Destination::Skip;
            break;
        case '\r':
        case '\n':
            character(QLatin1Char('\n'));
            break;
        default:
            break;
        }
    }

    // "\*\fldinst" is the one starred destination read.
    bool startsFieldInstruction() const { return mData.mid(mPos, 8) == "\\fldinst"; }

    void word_(const QByteArray &w, bool has, int n, bool startsGroup)
    {
        Style &s = mState.style;
        if (w == "bin") {
            // Binary data: n bytes that are not RTF.
            mPos += qBound<qsizetype>(0, qsizetype(n), mData.size() - mPos);
            return;
        }
        if (mState.destination == Destination::Skip)
            return;
        if (w == "fonttbl") {
            mState.destination = Destination::FontTable;
        } else if (w == "colortbl") {
            mState.destination = Destination::ColorTable;
            mColours.clear();
            mColourPending = false;
        } else if (w == "field") {
            if (mFields.size() < kMaxTableEntries) {
                mFields.append(Field());
                mState.field = int(mFields.size()) - 1;
            }
        } else if (w == "fldinst") {
            mState.destination = Destination::FieldInstruction;
        } else if (w == "fldrslt") {
            if (mState.field >= 0)
                s.link = hyperlink(mFields[mState.field].instruction);
        } else if (startsGroup && isSkippedDestination(w)) {
            mState.destination = Destination::Skip;
        } else if (w == "ansicpg" && has) {
            mCodePage = QStringLiteral("windows-%1").arg(n);
        } else if (w == "mac") {
            mCodePage = QStringLiteral("macintosh");
        } else if (w == "pc") {
            mCodePage = QStringLiteral("ibm437");
        } else if (w == "pca") {
            mCodePage = QStringLiteral("ibm850");
        } else if (w == "deff" && has) {
            mDefaultFont = n;
        } else if (w == "f" && has) {
            if (mState.destination == Destination::FontTable) {
                mFontEntry = n;
                mFontName.clear();
            } else {
                s.font = n;
            }
        } else if (mState.destination == Destination::ColorTable) {
            colourComponent(w, has ? n : 0);
        } else if (w == "fs" && has) {
            s.halfPoints = qBound(1, n, 20000);
        } else if (w == "b") {
            s.bold = !has || n != 0;
        } else if (w == "i") {
            s.italic = !has || n != 0;
        } else if (w == "ul") {
            s.underline = !has || n != 0;
        } else if (w == "ulnone") {
            s.underline = false;
        } else if (w == "cf" && has) {
            s.colour = n;
        } else if (w == "plain") {
            const Style keep = s;
            s = Style();
            s.alignment = keep.alignment;
            s.firstIndentTwips = keep.firstIndentTwips;
            s.leftIndentTwips = keep.leftIndentTwips;
            s.link = keep.link;
        } else if (w == "pard") {
            s.alignment = 0;
            s.firstIndentTwips = 0;
            s.leftIndentTwips = 0;
        } else if (w == "ql") {
            s.alignment = 0;
        } else if (w == "qr") {
            s.alignment = 1;
        } else if (w == "qc") {
            s.alignment = 2;
        } else if (w == "qj") {
            s.alignment = 3;
        } else if (w == "fi" && has) {
            s.firstIndentTwips = qBound(-1000000, n, 1000000);
        } else if (w == "li" && has) {
            s.leftIndentTwips = qBound(-1000000, n, 1000000);
        } else if (w == "uc" && has) {
            mState.unicodeSkip = qBound(0, n, 16);
        } else if (w == "u" && has) {
            character(QChar(char16_t(n < 0 ? n + 65536 : n)));
            mSkip = mState.unicodeSkip;
            return;
        } else if (w == "par" || w == "line" || w == "sect" || w == "page") {
            character(QLatin1Char('\n'));
        } else if (w == "tab") {
            character(QLatin1Char('\t'));
        } else {
            static const QHash<QByteArray, char16_t> symbols = {
                {"emdash", 0x2014},   {"endash", 0x2013},    {"lquote", 0x2018}, {"rquote", 0x2019},
                {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"bullet", 0x2022}, {"emspace", 0x2003},
                {"enspace", 0x2002},  {"qmspace", 0x2005},
            };
            const auto it = symbols.constFind(w);
            if (it != symbols.constEnd())
                character(QChar(*it));
        }
    }

    static bool isSkippedDestination(const QByteArray &w)
    {
        static const QList<QByteArray> skipped = {
            "stylesheet", "info",     "pict",    "header",      "headerl",   "headerr",  "headerf",   "footer",
            "footerl",    "footerr",  "footerf", "footnote",    "listtable", "listoverridetable", "revtbl",
            "rsidtbl",    "generator", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
            "datastore",  "object",   "nonshppict", "shppict", "NeXTGraphic", "expandedcolortbl", "filetbl",
        };
        return skipped.contains(w);
    }

    static QString hyperlink(const QString &instruction)
    {
        static const QRegularExpression pattern(QStringLiteral(R"re(^\s*HYPERLINK\s+(?:\\\S+\s+)*(?:"([^"]*)"|(\S+)))re"));
        const QRegularExpressionMatch m = pattern.match(instruction);
        if (!m.hasMatch())
            return QString();
        return m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
    }

    // --- Tables ---------------------------------------------------------------------------------
    void colourComponent(const QByteArray &w, int n)
    {
        const int v = qBound(0, n, 255);
        if (w == "red")
            mColour[0] = v;
        else if (w == "green")
            mColour[1] = v;
        else if (w == "blue")
            mColour[2] = v;
        else
            return;
        mColourPending = true;
    }

    void tableText(QChar c)
    {
        if (mState.destination == Destination::ColorTable) {
            if (c != QLatin1Char(';'))
                return;
            if (mColours.size() < kMaxTableEntries)
                mColours.append(mColourPending ? std::optional<std::array<int, 3>>(mColour) : std::nullopt);
            mColour = {0, 0, 0};
            mColourPending = false;
        } else if (mState.destination == Destination::FontTable) {
            if (c == QLatin1Char(';')) {
                if (mFontEntry >= 0 && mFonts.size() < kMaxTableEntries)
                    mFonts.insert(mFontEntry, mFontName.trimmed());
                mFontName.clear();
            } else if (mFontName.size() < kMaxFontName) {
                mFontName.append(c);
            }
        } else if (mState.destination == Destination::FieldInstruction) {
            if (mState.field >= 0 && mFields[mState.field].instruction.size() < kMaxFieldInstruction)
                mFields[mState.field].instruction.append(c);
        }
    }

    void closeGroup()
    {
        // A font entry in braces may end without its semicolon.
        if (mState.destination == Destination::FontTable && !mFontName.trimmed().isEmpty()) {
            if (mFontEntry >= 0 && mFonts.size() < kMaxTableEntries && !mFonts.contains(mFontEntry))
                mFonts.insert(mFontEntry, mFontName.trimmed());
            mFontName.clear();
        }
    }

    // --- Text -----------------------------------------------------------------------------------
    void byte(char b)
    {
        if (mSkip > 0) {
            --mSkip;
            return;
        }
        const char bytes[1] = {b};
        std::optional<QString> text = CodePages::decode(QByteArrayView(bytes, 1), mCodePage);
        const QString decoded = text ? *text : CodePages::windows1252(QByteArrayView(bytes, 1));
        for (const QChar c : decoded)
            put(c);
    }

    void character(QChar c)
    {
        if (mSkip > 0) {
            --mSkip;
            return;
        }
        put(c);
    }

    void put(QChar c)
    {
        if (mState.destination == Destination::Skip)
            return;
        if (mState.destination != Destination::Text) {
            tableText(c);
            return;
        }
        if (!(mState.style == mPendingStyle) && !mPending.isEmpty())
            flush();
        mPendingStyle = mState.style;
        mPending.append(c);
    }

    void flush()
    {
        if (mPending.isEmpty())
            return;
        mOut.append(mPending, attributes(mPendingStyle));
        mPending.clear();
    }

    QVariantMap attributes(const Style &s) const
    {
        RunAttributes run;
        run.font = mFonts.value(s.font >= 0 ? s.font : mDefaultFont);
        if (run.font.isEmpty())
            run.font = QString::fromLatin1(kDefaultFont);
        run.bold = s.bold;
        run.italic = s.italic;
        run.underline = s.underline;
        run.points = s.halfPoints / 2.0;
        run.alignment = s.alignment;
        run.firstLineIndent = (s.leftIndentTwips + s.firstIndentTwips) / 20.0;
        if (s.colour > 0 && s.colour < mColours.size() && mColours[s.colour]) {
            const auto &c = *mColours[s.colour];
            run.rgb = {double(c[0]), double(c[1]), double(c[2])};
        }
        run.link = s.link;
        return run.toMap();
    }

    const QByteArray &mData;
    qsizetype mPos = 0;
    State mState;
    QList<State> mStack;
    bool mPendingDestination = false;
    int mSkip = 0;
    QString mCodePage = QStringLiteral("windows-1252");
    int mDefaultFont = 0;
    QHash<int, QString> mFonts;
    int mFontEntry = -1;
    QString mFontName;
    QList<std::optional<std::array<int, 3>>> mColours;
    std::array<int, 3> mColour{0, 0, 0};
    bool mColourPending = false;
    QList<Field> mFields;
    Style mPendingStyle;
    QString mPending;
    TypedAttributedString mOut;
};

} // namespace

std::optional<TypedAttributedString> read(const QByteArray &rtf, QString *error)
{
    return Parser(rtf).run(error);
}

std::optional<TypedAttributedString> readPackage(const QString &path, QString *error)
{
    const std::optional<QByteArray> data = ImportFile::read(QDir(path).filePath(QStringLiteral("TXT.rtf")), error);
    if (!data)
        return std::nullopt;
    return read(*data, error);
}

} // namespace RTFReader
