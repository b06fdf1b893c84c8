// The date-and-time text, built from strftime-like formats by our own
// conversions, so that the text does not depend on which locales a system
// has installed.
#include "platform/DateTimeText.h"

#include <cstddef>

namespace vu {
namespace {

const char* const kEnglishNames[] = {
    "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat",
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday",
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
    "January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
    "November", "December",
};
constexpr int kShortDays = 0, kLongDays = 7, kShortMonths = 14, kLongMonths = 26;

// 0 for Sunday.
int weekday(int year, int month, int day) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    if (month < 3) year -= 1;
    const int w = (year + year / 4 - year / 100 + year / 400 + offsets[(month - 1) % 12] + day) % 7;
    return w < 0 ? w + 7 : w;
}

// A number with the padding its conversion asks for: flag '-' none, '_'
// blanks, '0' zeros, otherwise the conversion's own (padChar 0: none).
void appendNumber(std::string& out, int value, int width, char padChar, char flag) {
    if (flag == '-') padChar = 0;
    else if (flag == '_') padChar = ' ';
    else if (flag == '0') padChar = '0';
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) out += '-';
    if (padChar != 0)
        for (std::size_t n = digits.size(); n < static_cast<std::size_t>(width); ++n) out += padChar;
    out += digits;
}

}  // namespace

DateTimeFormat::DateTimeFormat(std::string dateFormat, std::string timeFormat, std::string amText,
                               std::string pmText)
    : dateFormat_(std::move(dateFormat)),
      timeFormat_(std::move(timeFormat)),
      amText_(std::move(amText)),
      pmText_(std::move(pmText)) {}

namespace {

struct Formatter {
    const LocalDateTime& t;
    const std::string& am;
    const std::string& pm;
    const std::vector<std::string>& names;

    std::string name(int index) const {
        if (static_cast<std::size_t>(index) < names.size()) return names[static_cast<std::size_t>(index)];
        return kEnglishNames[index];
    }

    void format(std::string& out, std::string_view fmt) const {
        for (std::size_t i = 0; i < fmt.size(); ++i) {
            if (fmt[i] != '%') {
                out += fmt[i];
                continue;
            }
            const std::size_t start = i++;
            char flag = 0;
            if (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '_' || fmt[i] == '0' || fmt[i] == '^' || fmt[i] == '#'))
                flag = fmt[i++];
            // The alternative forms of the E and O modifiers read as the plain ones.
            if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;
            if (i >= fmt.size()) {
                out.append(fmt.substr(start));
                return;
            }
            if (!convert(out, fmt[i], flag)) out.append(fmt.substr(start, i + 1 - start));
        }
    }

    bool convert(std::string& out, char conversion, char flag) const {
        const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
        switch (conversion) {
        case 'd': appendNumber(out, t.day, 2, '0', flag); break;
        // Without padding: a leading blank would stand as a second blank in the protocol.
        case 'e': appendNumber(out, t.day, 2, 0, flag); break;
        case 'm': appendNumber(out, t.month, 2, '0', flag); break;
        case 'y': appendNumber(out, ((t.year % 100) + 100) % 100, 2, '0', flag); break;
        case 'Y': appendNumber(out, t.year, 4, 0, flag); break;
        case 'C': appendNumber(out, t.year / 100, 2, '0', flag); break;
        case 'H': appendNumber(out, t.hour, 2, '0', flag); break;
        case 'k': appendNumber(out, t.hour, 2, 0, flag); break;
        case 'I': appendNumber(out, hour12, 2, '0', flag); break;
        case 'l': appendNumber(out, hour12, 2, 0, flag); break;
        // Minutes and seconds always have two digits.
        case 'M': appendNumber(out, t.minute, 2, '0', 0); break;
        case 'S': appendNumber(out, t.second, 2, '0', 0); break;
        case 'p': out += t.hour < 12 ? am : pm; break;
        case 'P':
            for (const char c : t.hour < 12 ? am : pm) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
            break;
        case 'r': format(out, "%I:%M:%S %p"); break;
        case 'T': format(out, "%H:%M:%S"); break;
        case 'R': format(out, "%H:%M"); break;
        case 'D': format(out, "%m/%d/%y"); break;
        case 'F': format(out, "%Y-%m-%d"); break;
        case 'a': out += name(kShortDays + weekday(t.year, t.month, t.day)); break;
        case 'A': out += name(kLongDays + weekday(t.year, t.month, t.day)); break;
        case 'b':
        case 'h': out += name(kShortMonths + (t.month - 1) % 12); break;
        case 'B': out += name(kLongMonths + (t.month - 1) % 12); break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '%': out += '%'; break;
        default: return false;  // stands as written
        }
        return true;
    }
};

}  // namespace

std::string DateTimeFormat::dateTimeText(const LocalDateTime& t) const {
    const Formatter formatter{t, amText_, pmText_, names_};
    std::string text;
    formatter.format(text, dateFormat_);
    // Exactly midnight shows the date alone; the milliseconds do not count.
    if (t.hour != 0 || t.minute != 0 || t.second != 0) {
        text += ' ';
        formatter.format(text, timeFormat_);
    }
    return text;
}

}  // namespace vu
