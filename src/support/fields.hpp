#pragma once
// Fixed-width fields and free-format console lines. Every formatted number of the program goes
// through here, so widths, rounding and asterisks on overflow behave the same everywhere.
#include <string>
#include <string_view>

namespace vistra::fields {

// Integer right-justified in w columns; w asterisks when it does not fit.
std::string int_field(long long value, int w);

// Same, but a value too wide for w is written with all its digits instead of asterisks.
std::string int_field_full(long long value, int w);

// Fixed point rounded to d decimals, right-justified in w columns; w asterisks when it does not
// fit. NaN prints as "NaN", infinities as "Infinity"/"-Infinity" (or "Inf"/"-Inf" when narrower),
// right-justified, asterisks when even that does not fit.
std::string fixed_field(double value, int w, int d);
// The same field appended to out, without a text of its own on the way.
void append_fixed_field(std::string& out, double value, int w, int d);

// Same as fixed_field, but a value too wide for w is written with all its digits instead of
// asterisks (for texts that must be read back).
std::string fixed_field_full(double value, int w, int d);

// First w characters of text, blank-filled to w.
std::string text_field(std::string_view text, int w);
// The same field appended to out, for lines built in one buffer.
void append_text_field(std::string& out, std::string_view text, int w);

// text without trailing blanks.
std::string_view trim_right(std::string_view text);

// A free-format console line: one leading blank, texts as they are, every number in a field of
// its own that begins with one blank followed by its compact form. A text that follows a number
// directly and does not begin with a blank gets one blank in front, so that the number does not
// run into the words. An empty line has no items.
class free_line {
public:
    free_line& text(std::string_view t);
    free_line& num(long long v);
    free_line& num(int v) { return num(static_cast<long long>(v)); }
    free_line& num(double v);   // shortest text that reads back to the same double
    free_line& num(float v);    // shortest text that reads back to the same float
    // The finished line without its newline ("" for a line without items).
    const std::string& str() const { return line_; }
private:
    std::string line_;
    bool after_num_ = false;   // the last item was a number
    void start();
    free_line& number(const std::string& form);
};

// Compact form of a number used inside free-format lines (without the leading blank): the
// shortest text that reads back to the same value, whole values without a point, "NaN",
// "Infinity" and "-Infinity" for the special values.
std::string compact(double v);
std::string compact(float v);
std::string compact(long long v);
inline std::string compact(int v) { return compact(static_cast<long long>(v)); }

}  // namespace vistra::fields
