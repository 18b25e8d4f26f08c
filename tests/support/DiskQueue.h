// The queue a program starting now would load from a watch folder: the four
// queue files, then the journal. Reading writes nothing, so it may look at
// the folder of a program that runs.
#pragma once

#include "app/Queue.h"

#include <string>
#include <vector>

struct TDiskQueue {
    std::vector<std::string> remote, local, lnks, retries;
    std::vector<std::string> dropped;   // what the load left out
};

inline TDiskQueue DiskQueue(const std::string& folder)
{
    TQueue q;
    TDiskQueue d;
    d.dropped = q.Load(folder);
    d.remote = q.RemoteList.Items();
    d.local = q.LocalList.Items();
    d.lnks = q.LnksList.Items();
    d.retries = q.RetriesList.Items();
    return d;
}
