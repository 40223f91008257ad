#pragma once
// The files a shown message or note refers to: attachments are written into the per-run
// temporary folder under their own name, and the HTML is loaded with that folder as its base,
// so the names in the HTML find them.
//
// Attachment names come from the device: only the last path component is used, and ".",
// ".." and empty names are refused, so nothing is ever written outside the folder. Files are
// written beside their final name and moved into place. Any thread.

#include <QByteArray>
#include <QString>
#include <QTextDocument>
#include <QUrl>

namespace DisplayFiles {

// The last component of a device-supplied name, or empty when it is not usable.
QString safeAttachmentName(const QString &name);
// Writes `data` as `name` into `folder`; false (logged) for a refused name or a failed write.
bool writeAttachment(const QString &folder, const QString &name, const QByteArray &data);
// `path` lies inside `folder` once both are resolved (symbolic links and "..").
bool isInside(const QString &path, const QString &folder);
// The one rule for what a shown or printed message or note may load (its pictures): the
// bytes of a file inside `folder`, `name` resolved against `base`; nothing for any other file,
// the network, or a file that is not a regular one.
QByteArray resource(const QUrl &name, const QUrl &base, const QString &folder);
// What a document may load of a picture: the file's bytes (decoded whole wherever the document
// is laid out or drawn), or only the pictures it was given (NotePictures: a note's pictures,
// decoded scaled on a worker), or, to measure a note's layout, a stand-in for each picture
// file (the document's own sizes say how large it is drawn).
enum class Pictures { Files, Given, StandIns };
// What a text document's loadResource answers by that rule. Never nothing: given nothing, the
// document loads the file itself, and its picture handler loads any path a picture names; a
// refused (or empty) picture is answered with the picture of a missing file, anything else
// refused with no bytes. A document that is given its pictures is answered the picture of a
// missing file for any other, never a file's bytes.
QVariant documentResource(int type, const QUrl &name, const QUrl &base, const QString &folder,
                          Pictures pictures = Pictures::Files);
// A file URL of `folder` ending in "/", so relative names resolve inside it whatever the
// folder's name holds (spaces, "#", "%").
QUrl baseURLForFolder(const QString &folder);

// A text document that loads its pictures by documentResource's rule from `folder` (a
// printout's, or the measuring of a note's layout, where no view loads them).
class FolderDocument : public QTextDocument
{
public:
    explicit FolderDocument(const QString &folder, Pictures pictures = Pictures::Files)
        : mFolder(folder), mPictures(pictures)
    {
    }

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        return documentResource(type, name, baseUrl(), mFolder, mPictures);
    }

private:
    QString mFolder;
    Pictures mPictures;
};

} // namespace DisplayFiles
