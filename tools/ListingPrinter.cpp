/*
 * Turns parsed listing entries into output text, gathers it in one buffer and writes that to
 * standard output. Take adds a line, then either flushes a full buffer at once or posts one flush
 * for the next turn of the loop. The owner calls Flush a last time for what remains and for the
 * result.
 */
#include "tools/ListingPrinter.h"

#include "ftp/FtpMlsd.h"

#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace {
constexpr std::size_t Piece = 64 * 1024;
}

TListingPrinter::~TListingPrinter()
{
    *self_ = nullptr;
}

void TListingPrinter::Take(const std::string& line, const std::string& name, bool isDirectory, bool machine)
{
    // The listing's lines hold no NUL (its text ends at one), so each goes
    // whole, as printf's %s gave it.
    if (!long_) {
        if (name.empty())
            return;
        out_.append(name).append(isDirectory ? "/\n" : "\n");
    } else if (!machine) {
        out_.append(line).append("\n");
    } else {
        const std::string longLine = MachineLongLine(line);
        if (longLine.empty())
            return;
        out_.append(longLine).append("\n");
    }
    if (out_.size() >= Piece) {
        Flush();
        return;
    }
    if (!flushPosted_) {
        // After the chunk at hand: one write for all its lines.
        flushPosted_ = true;
        // The timer holds a weak pointer, so a printer destroyed before the turn comes is not
        // touched.
        QTimer::singleShot(0, [self = std::weak_ptr<TListingPrinter*>(self_)] {
            if (const auto printer = self.lock(); printer && *printer) {
                (*printer)->flushPosted_ = false;
                (*printer)->Flush();
            }
        });
    }
}

bool TListingPrinter::Flush()
{
    if (!out_.empty()) {
        // The old ok_ stands last, so the write is tried even after a failure, yet one failure
        // keeps the result false.
        ok_ = std::fwrite(out_.data(), 1, out_.size(), stdout) == out_.size() && ok_;
        out_.clear();
    }
    ok_ = std::fflush(stdout) == 0 && ok_;
    return ok_;
}

std::string MachineLongLine(const std::string& line)
{
    const std::optional<TMlsdEntry> entry = ParseMlsdLine(line);
    if (!entry)
        return {};
    std::string time = "-";
    if (entry->modify) {
        const std::string& m = *entry->modify;
        // "20240131235959" becomes "2024-01-31 23:59:59"; substr throws when the text ends before
        // a start position.
        time = m.substr(0, 4) + "-" + m.substr(4, 2) + "-" + m.substr(6, 2) + " " + m.substr(8, 2) + ":" +
               m.substr(10, 2) + ":" + m.substr(12, 2);
    }
    const bool file = entry->kind == TMlsdEntry::TKind::File;
    return (file && entry->size ? std::to_string(*entry->size) : std::string("-")) + " " + time + " " + entry->name;
}
