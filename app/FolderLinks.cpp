/*
 * Chooses the naming rule for a new entry by link kind.
 */
#include "app/FolderLinks.h"

#include "app/Transfer.h"

std::string QueueLocalNameOf(const std::string& url)
{
    return IsFolderLink(url) ? FolderLocalName(url) : LocalNameOf(url);
}
