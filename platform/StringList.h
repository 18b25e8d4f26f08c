// TStringList: an ordered list of strings with case-insensitive search and
// text-file load and save.
//
// Reading ends a line at CR LF, a lone CR or a lone LF; text after the last
// line end is one more line. Writing puts CR LF after every line; an empty
// list writes a zero-byte file. Saving replaces the file atomically.
// Errors raise Exception: "Cannot create file %s", "Cannot open file %s";
// Insert and Delete outside the list raise "List index out of bounds (%d)".
#pragma once

#include "Types.h"

#include <deque>
#include <string>
#include <vector>

class TStringList : public TObject {
public:
    int Count() const { return static_cast<int>(items_.size()); }
    const std::string& operator[](int index) const { return items_.at(static_cast<std::size_t>(index)); }
    std::string& operator[](int index) { return items_.at(static_cast<std::size_t>(index)); }
    int Add(const std::string& s);
    void Insert(int index, const std::string& s);
    void Delete(int index);
    void Clear() { items_.clear(); }
    // Index of the first item equal to s without regard to case (Unicode
    // case folding), or -1.
    int IndexOf(const std::string& s) const;

    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void SetText(const std::string& text);   // splits by the line-end rules
    std::string Text() const;                // every line followed by CR LF

    // The items in order, read only, without a copy.
    std::deque<std::string>::const_iterator begin() const { return items_.cbegin(); }
    std::deque<std::string>::const_iterator end() const { return items_.cend(); }
    // A copy of the items, in order.
    std::vector<std::string> Items() const { return {items_.begin(), items_.end()}; }

private:
    // A deque: the queue takes its head off in constant time.
    std::deque<std::string> items_;
};

// Splits text into lines by the reading rules above.
std::vector<std::string> SplitLines(const std::string& text);

// Locale-aware comparison without regard to case (Unicode case folding).
bool SameText(const std::string& a, const std::string& b);
// A key for hashing that agrees with SameText: equal keys <=> SameText.
std::string CaseFoldKey(const std::string& s);
