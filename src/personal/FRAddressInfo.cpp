#include "personal/FRAddressInfo.h"

#include "personal/RecordListing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>

FRAddressInfo::FRAddressInfo(const QVariantMap &info, const GBPersonPtr &person)
    : mInfo(info)
    , mPerson(person ? person : std::make_shared<GBPerson>())
    , mParentGroups(mPerson->parentGroups())
{}

FRAddressInfoPtr FRAddressInfo::infoWithInfo(const QVariantMap &info, const GBPersonPtr &person)
{
    return std::make_shared<FRAddressInfo>(info, person);
}

QVariant FRAddressInfo::keyOrBlank(const QString &key) const
{
    const auto found = mInfo.constFind(key);
    return found == mInfo.constEnd() ? QVariant(QStringLiteral("Unknown")) : *found;
}

bool FRAddressInfo::isCompany() const
{
    return mPerson->valueForProperty(kABPersonFlags).toInt() & 1;
}

QString FRAddressInfo::displayName() const
{
    const GBPerson &p = *mPerson;
    const QString organisation = p.stringForProperty(kABOrganizationProperty);
    if (isCompany() && !organisation.isEmpty())
        return organisation;
    const QString first = p.stringForProperty(kABFirstNameProperty);
    const QString middle = p.stringForProperty(kABMiddleNameProperty);
    const QString last = p.stringForProperty(kABLastNameProperty);
    if (!first.isEmpty() && !last.isEmpty())
        return middle.isEmpty() ? first + QLatin1Char(' ') + last
                                : first + QLatin1Char(' ') + middle + QLatin1Char(' ') + last;
    if (!first.isEmpty())
        return first;
    if (!last.isEmpty())
        return last;
    const QString phone = GBPerson::valueForPrimaryIdentifier(p.multiValue(kABPhoneProperty));
    if (!phone.isEmpty())
        return phone;
    return GBPerson::valueForPrimaryIdentifier(p.multiValue(kABEmailProperty));
}

QString FRAddressInfo::localizedLabel(const QString &label)
{
    // The device stores its own labels wrapped ("_$!<Mobile>!$_"); a user's label is bare.
    if (!label.startsWith(QLatin1String("_$!<")) || !label.endsWith(QLatin1String(">!$_")))
        return label;
    const QString name = label.mid(4, label.size() - 8);
    static const QHash<QString, const char *> known{
        {QStringLiteral("Mobile"), "mobile"},     {QStringLiteral("Home"), "home"},
        {QStringLiteral("Work"), "work"},         {QStringLiteral("Main"), "main"},
        {QStringLiteral("iPhone"), "iPhone"},     {QStringLiteral("HomeFAX"), "home fax"},
        {QStringLiteral("WorkFAX"), "work fax"},  {QStringLiteral("OtherFAX"), "other fax"},
        {QStringLiteral("Pager"), "pager"},       {QStringLiteral("Other"), "other"},
        {QStringLiteral("HomePage"), "homepage"}, {QStringLiteral("School"), "school"},
    };
    if (const auto found = known.constFind(name); found != known.constEnd())
        return QCoreApplication::translate("FRAddressInfo", found.value());
    return name.toLower();
}

QString FRAddressInfo::fullDescription(int lines) const
{
    const QString name = displayName();
    QString text = name + QLatin1Char('\n');
    int count = 0;
    const QString organisation = mPerson->stringForProperty(kABOrganizationProperty);
    if (!organisation.isEmpty() && organisation != name) {
        text += organisation + QLatin1Char('\n');
        ++count;
    }
    for (const QString &property : {kABPhoneProperty, kABEmailProperty}) {
        for (const ABMultiValue::Item &item : mPerson->multiValue(property).items) {
            if (count >= lines)
                break;
            text += localizedLabel(item.label) + QLatin1Char(' ') + item.value.toString() + QLatin1Char('\n');
            ++count;
        }
    }
    return text;
}

QString FRAddressInfo::searchText() const
{
    std::lock_guard lock(mLock);
    if (mSearchBlob.isNull())
        mSearchBlob = Listing::searchForm(description());
    return mSearchBlob;
}

bool FRAddressInfo::matchesSearchFor(const QString &query) const
{
    const QString wanted = Listing::searchForm(query);
    return !wanted.isEmpty() && searchText().contains(wanted);
}

bool FRAddressInfo::isInGroups(const QStringList &names) const
{
    const QString all = QCoreApplication::translate("FRAddressInfo", "All");
    for (const QString &name : names) {
        if (name == all)
            return true;
        for (const GBGroupPtr &group : mParentGroups) {
            if (group && group->name() == name)
                return true;
        }
    }
    return false;
}

namespace {

// vCard text values escape backslashes, commas, semicolons and line breaks. Tabs stay, as
// text values hold them; other control characters have no place in a vCard value.
QString vcardText(const QString &value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char16_t u = value.at(i).unicode();
        switch (u) {
        case '\\': out += QLatin1String("\\\\"); break;
        case ',': out += QLatin1String("\\,"); break;
        case ';': out += QLatin1String("\\;"); break;
        case '\r':
            if (i + 1 < value.size() && value.at(i + 1) == QLatin1Char('\n'))
                ++i;
            out += QLatin1String("\\n");
            break;
        case '\n': out += QLatin1String("\\n"); break;
        default:
            if ((u >= 0x20 && u != 0x7f) || u == '\t')
                out += value.at(i);
        }
    }
    return out;
}

// A content line as RFC 2426 writes it: folded before 75 octets (never inside a UTF-8
// sequence), each continuation starting with one blank, every line ending in CRLF.
QByteArray foldedLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QByteArray out;
    qsizetype start = 0;
    int room = 75;
    while (bytes.size() - start > room) {
        qsizetype cut = start + room;
        while (cut > start && (uchar(bytes.at(cut)) & 0xC0) == 0x80)
            --cut; // back to the first byte of the character
        out += bytes.mid(start, cut - start) + "\r\n ";
        start = cut;
        room = 74; // the blank counts
    }
    out += bytes.mid(start) + "\r\n";
    return out;
}

QString vcardType(const QString &label)
{
    QString type = label;
    type.remove(QLatin1String("_$!<")).remove(QLatin1String(">!$_"));
    QString kept;
    for (const QChar c : type)
        if (c.isLetterOrNumber() || c == QLatin1Char('-'))
            kept += c;
    return kept.isEmpty() ? QStringLiteral("other") : kept.toLower();
}

} // namespace

QByteArray FRAddressInfo::vcard() const
{
    const GBPerson &p = *mPerson;
    QStringList lines{QStringLiteral("BEGIN:VCARD"), QStringLiteral("VERSION:3.0")};
    lines << QStringLiteral("N:%1;%2;%3;%4;%5")
                .arg(vcardText(p.stringForProperty(kABLastNameProperty)), vcardText(p.stringForProperty(kABFirstNameProperty)),
                     vcardText(p.stringForProperty(kABMiddleNameProperty)), vcardText(p.stringForProperty(kABTitleProperty)),
                     vcardText(p.stringForProperty(kABSuffixProperty)));
    lines << QStringLiteral("FN:%1").arg(vcardText(displayName()));
    const auto text = [&](const char *name, const QString &property) {
        const QString value = p.stringForProperty(property);
        if (!value.isEmpty())
            lines << QLatin1String(name) + QLatin1Char(':') + vcardText(value);
    };
    text("NICKNAME", kABNicknameProperty);
    text("X-PHONETIC-FIRST-NAME", kABFirstNamePhoneticProperty);
    text("X-PHONETIC-MIDDLE-NAME", kABMiddleNamePhoneticProperty);
    text("X-PHONETIC-LAST-NAME", kABLastNamePhoneticProperty);
    const QString organisation = p.stringForProperty(kABOrganizationProperty);
    if (!organisation.isEmpty() || !p.stringForProperty(kABDepartmentProperty).isEmpty())
        lines << QStringLiteral("ORG:%1;%2").arg(vcardText(organisation), vcardText(p.stringForProperty(kABDepartmentProperty)));
    text("TITLE", kABJobTitleProperty);
    const auto labelled = [&](const QString &start, const QString &property) {
        for (const auto &item : p.multiValue(property).items)
            lines << start.arg(vcardType(item.label)) + vcardText(item.value.toString());
    };
    labelled(QStringLiteral("TEL;type=%1:"), kABPhoneProperty);
    labelled(QStringLiteral("EMAIL;type=INTERNET;type=%1:"), kABEmailProperty);
    labelled(QStringLiteral("URL;type=%1:"), kABURLsProperty);
    for (const auto &item : p.multiValue(kABAddressProperty).items) {
        const QVariantMap a = item.value.toMap();
        lines << QStringLiteral("ADR;type=%1:;;%2;%3;%4;%5;%6")
                    .arg(vcardType(item.label), vcardText(a.value(QStringLiteral("Street")).toString()),
                         vcardText(a.value(QStringLiteral("City")).toString()),
                         vcardText(a.value(QStringLiteral("State")).toString()),
                         vcardText(a.value(QStringLiteral("ZIP")).toString()),
                         vcardText(a.value(QStringLiteral("Country")).toString()));
    }
    const std::pair<const char *, const QString &> services[] = {{"X-AIM", kABAIMInstantProperty},
                                                                 {"X-JABBER", kABJabberInstantProperty},
                                                                 {"X-MSN", kABMSNInstantProperty},
                                                                 {"X-YAHOO", kABYahooInstantProperty},
                                                                 {"X-ICQ", kABICQInstantProperty}};
    for (const auto &[name, property] : services)
        labelled(QLatin1String(name) + QStringLiteral(";type=%1:"), property);
    labelled(QStringLiteral("X-ABRELATEDNAMES;type=%1:"), kABRelatedNamesProperty);
    const QDateTime birthday = p.valueForProperty(kABBirthdayProperty).toDateTime();
    if (birthday.isValid())
        lines << QStringLiteral("BDAY:%1").arg(birthday.toUTC().date().toString(Qt::ISODate));
    for (const auto &item : p.multiValue(kABOtherDatesProperty).items) {
        const QDateTime date = item.value.toDateTime();
        if (date.isValid())
            lines << QStringLiteral("X-ABDATE;type=%1:%2").arg(vcardType(item.label), date.toUTC().date().toString(Qt::ISODate));
    }
    text("NOTE", kABNoteProperty);
    const QByteArray photo = pictureData();
    if (!photo.isEmpty())
        lines << QStringLiteral("PHOTO;ENCODING=b:%1").arg(QString::fromLatin1(photo.toBase64()));
    lines << QStringLiteral("END:VCARD");
    QByteArray card;
    for (const QString &line : std::as_const(lines))
        card += foldedLine(line);
    return card;
}

QString FRAddressInfo::makeFileName(const QList<FRAddressInfoPtr> &contacts)
{
    if (contacts.isEmpty() || !contacts.first())
        return {};
    const FRAddressInfo &first = *contacts.first();
    const GBPerson &p = *first.mPerson;
    const QString organisation = p.stringForProperty(kABOrganizationProperty);
    const QString given = p.stringForProperty(kABFirstNameProperty);
    const QString family = p.stringForProperty(kABLastNameProperty);
    const QString phone = GBPerson::valueForPrimaryIdentifier(p.multiValue(kABPhoneProperty));
    const QString mail = GBPerson::valueForPrimaryIdentifier(p.multiValue(kABEmailProperty));
    QString name;
    if (first.isCompany() && !organisation.isEmpty())
        name = organisation;
    else if (!given.isEmpty() && !family.isEmpty())
        name = given + QLatin1Char(' ') + family;
    else if (!given.isEmpty())
        name = given;
    else if (!family.isEmpty())
        name = family;
    else if (!phone.isEmpty())
        name = phone;
    else if (!mail.isEmpty())
        name = mail;
    else
        name = QStringLiteral("Contact");
    if (contacts.size() >= 2)
        name += QStringLiteral(" and %1 Other%2").arg(contacts.size() - 1).arg(contacts.size() > 2 ? "s" : "");
    return safeFileName(name);
}

QString FRAddressInfo::safeFileName(const QString &base)
{
    QString name = base;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.replace(QLatin1Char(':'), QLatin1Char('_'));
    QString kept;
    kept.reserve(name.size());
    for (const QChar c : std::as_const(name))
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            kept += c;
    name = kept;
    // A file name holds at most 255 bytes: shorten by whole characters, keeping the extension.
    while (name.toUtf8().size() > 255 - 4)
        name.chop(name.size() >= 2 && name.at(name.size() - 1).isLowSurrogate() ? 2 : 1);
    if (name.trimmed().isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("Contact");
    return name + QStringLiteral(".vcf");
}
