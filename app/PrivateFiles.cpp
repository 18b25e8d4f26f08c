/*
 * Joins the lines into one text for WriteFileAtomic and throws when it fails.
 */
#include "app/PrivateFiles.h"

#include "platform/Files.h"

void SavePrivately(const TStringList& lines, const std::string& fileName)
{
    if (!WriteFileAtomic(fileName, lines.Text(), PrivateFileMode))
        throw Exception("Cannot create file " + fileName);
}
