// Text helpers shared by the trade class.
#ifndef ZELMAR_TEXTUTIL_H
#define ZELMAR_TEXTUTIL_H

#include <string>
#include <vector>

// Removes blanks (' ' only) at both ends of s in place; returns a copy.
std::string trim(std::string& s);
// Pieces of src between delim; no piece for an empty src or after a final delim.
void split(const std::string& src, char delim, std::vector<std::string>& out);
// Pieces of str between occurrences of delim, empty ones kept (also a last one).
std::vector<std::string> StrSplitText(const std::string& str, const std::string& delim);
bool CheckStringEndText(const std::string& str, const std::string& suffix);
// Pads s on the right with blanks to width (s unchanged when longer).
std::string PadRight(const std::string& s, std::size_t width, char pad = ' ');
// Pads s on the left with pad to width (s unchanged when longer).
std::string PadLeft(const std::string& s, std::size_t width, char pad = '0');
// Reads a decimal int the way atoi does: blanks skipped, optional sign,
// digits up to the first non-digit; no digit gives 0. Saturates at the
// int32 limits.
int AtoiText(const std::string& s);
// True when s is non-empty and holds only the digits 0-9.
bool IsDigitsText(const std::string& s);
// True when s is non-empty and holds only [A-Za-z0-9_.-].
bool IsNameText(const std::string& s);

#endif
