// Folder links in the queue: a link whose path ends in "/" or that carries
// ";type=d" is queued as one entry, named after its folder, until it has
// been listed; then each file of the tree becomes an entry of its own,
// whose local name is a path below the output folder ("FOLDER/SUB/name").
// The rules themselves are the FTP side's (ftp/FtpFolderLinks.h).
#pragma once

#include "ftp/FtpFolderLinks.h"

#include <string>

// The local name a new queue entry of the link gets: the folder's for a
// folder link (FolderLocalName), else the file's (LocalNameOf).
std::string QueueLocalNameOf(const std::string& url);
