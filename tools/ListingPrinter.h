// ls output: each listing line printed as it is parsed, nothing of the
// listing held. Lines are gathered into pieces of 64 KiB at most and written
// once per turn of the message loop, so a line reaches standard output
// while the listing still comes.
#pragma once

#include <memory>
#include <string>

class TListingPrinter {
public:
    // Names: one name a line, a folder's with "/"; long: the lines as they
    // came, an MLSD line as MachineLongLine has it.
    explicit TListingPrinter(bool longListing) : long_(longListing) {}
    TListingPrinter(const TListingPrinter&) = delete;
    TListingPrinter& operator=(const TListingPrinter&) = delete;
    ~TListingPrinter();

    // One listing line with the name the parser found in it ("" for none);
    // machine: the line is MLSD's.
    void Take(const std::string& line, const std::string& name, bool isDirectory, bool machine);
    // Writes what is gathered and flushes standard output. False once any
    // write has failed.
    bool Flush();

private:
    bool long_;
    std::string out_;
    bool ok_ = true;
    bool flushPosted_ = false;
    // Guards the posted flush against a printer that has gone.
    std::shared_ptr<TListingPrinter*> self_ = std::make_shared<TListingPrinter*>(this);
};

// ls --long of an MLSD line: "SIZE YYYY-MM-DD HH:MM:SS NAME", "-" for what
// the facts do not give; "" for a line that is no entry.
std::string MachineLongLine(const std::string& line);
