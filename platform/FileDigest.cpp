/*
 * Streams a file through Qt's hash from the open device, so the whole content is never held in
 * memory.
 */
#include "platform/FileDigest.h"

#include <QCryptographicHash>
#include <QFile>

std::optional<std::string> FileDigest(const std::string& path, const std::string& algorithm)
{
    QCryptographicHash::Algorithm kind = QCryptographicHash::Sha256;
    // Names match exactly: "SHA256" is refused, while "sha256" keeps the default set above.
    if (algorithm == "sha512")
        kind = QCryptographicHash::Sha512;
    else if (algorithm == "md5")
        kind = QCryptographicHash::Md5;
    else if (algorithm != "sha256")
        return std::nullopt;
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(kind);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex().toStdString();
}
