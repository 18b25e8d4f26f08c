// Cost of one queue change at a given queue length: the queue is kept at
// ENTRIES entries while CHANGES changes alternate between a removal of the
// head (a download done) and an append (a new shortcut), each committed as
// the program commits it. Prints the CPU time (user + system) and the bytes
// handed to write(2) per change, folds included.
// With memory: ENTRIES appended in one update and saved, then the growth
// of the resident set per entry, the entries' text per entry, the growth
// and the peak (kB, the save's texts included); CHANGES is not used.
//
//   queue_drain FOLDER ENTRIES CHANGES journal|files|memory
#include "app/Queue.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

double CpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes this process passed to write(2) and friends so far.
long long BytesWritten()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

void AppendEntry(TQueue& q, long n)
{
    const std::string name = "file-" + std::to_string(n) + ".bin";
    q.Append("ftp://files.example.org/pub/releases/" + name, name, "/home/user/watch/" + name + ".URL", "5");
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:").
long long StatusKiB(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, field.size(), field) == 0)
            return std::atoll(line.c_str() + field.size());
    return -1;
}

int Memory(const std::string& folder, long entries)
{
    const long long rss0 = StatusKiB("VmRSS:");
    TQueue q;
    q.BeginUpdate();
    for (long n = 0; n < entries; ++n)
        AppendEntry(q, n);
    q.EndUpdate();
    // Queued as the program has it: the changes written.
    q.Save(folder);
    const long long rss = StatusKiB("VmRSS:") - rss0;
    long long texts = 0;
    for (int i = 0; i < q.Count(); ++i)
        texts += static_cast<long long>(q.RemoteList[i].size() + q.LocalList[i].size() + q.LnksList[i].size() +
                                        q.RetriesList[i].size());
    std::printf("%ld memory %.1f %.1f %lld %lld\n", entries,
                static_cast<double>(rss) * 1024.0 / static_cast<double>(entries),
                static_cast<double>(texts) / static_cast<double>(entries), rss, StatusKiB("VmHWM:"));
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: queue_drain FOLDER ENTRIES CHANGES journal|files|memory\n");
        return 2;
    }
    const std::string folder = argv[1];
    const long entries = std::atol(argv[2]);
    const long changes = std::atol(argv[3]);
    if (std::string(argv[4]) == "memory")
        return Memory(folder, entries);
    TQueue q;
    q.UseJournal = std::string(argv[4]) == "journal";
    q.BeginUpdate();
    for (long n = 0; n < entries; ++n)
        AppendEntry(q, n);
    q.EndUpdate();
    q.Save(folder);
    const double cpu0 = CpuSeconds();
    const long long w0 = BytesWritten();
    const auto t0 = std::chrono::steady_clock::now();
    for (long c = 0; c < changes; ++c) {
        if (c % 2 == 0)
            q.RemoveHead();
        else
            AppendEntry(q, entries + c);
        q.Commit(folder);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const long long written = BytesWritten() - w0;
    std::printf("%ld %ld %s %.6f %.1f %.6f\n", entries, changes, argv[4], cpu / static_cast<double>(changes),
                static_cast<double>(written) / static_cast<double>(changes), wall / static_cast<double>(changes));
    // The end of the program: one fold.
    q.Save(folder);
    return 0;
}
