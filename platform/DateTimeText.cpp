// The date-and-time text, built from strftime-like formats by our own
// conversions, so that the text does not depend on which locales a system
// has installed.
#include "platform/DateTimeText.h"

#include <cstddef>
#include <optional>
#include <string_view>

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

namespace {

// One piece of a format: a conversion with its flag, or a run of plain text.
struct FormatPiece {
    char conversion = 0;  // 0: plain text
    char flag = 0;
    std::string text;
};

// The pieces of fmt, with %T, %R and %r spelt out.
void splitFormat(std::string_view fmt, std::vector<FormatPiece>& pieces) {
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%' || i + 1 == fmt.size()) {
            if (pieces.empty() || pieces.back().conversion != 0) pieces.emplace_back();
            pieces.back().text += fmt[i];
            continue;
        }
        ++i;
        char flag = 0;
        if (i < fmt.size() && (fmt[i] == '-' || fmt[i] == '_' || fmt[i] == '0' || fmt[i] == '^' || fmt[i] == '#'))
            flag = fmt[i++];
        if (i < fmt.size() && (fmt[i] == 'E' || fmt[i] == 'O')) ++i;
        if (i >= fmt.size()) break;
        switch (fmt[i]) {
        case 'T': splitFormat("%H:%M:%S", pieces); break;
        case 'R': splitFormat("%H:%M", pieces); break;
        case 'r': splitFormat("%I:%M:%S %p", pieces); break;
        default: pieces.push_back({fmt[i], flag, {}});
        }
    }
}

// The plain text between two pieces; nothing when a conversion stands between.
std::optional<std::string> textBetween(const std::vector<FormatPiece>& pieces, std::size_t from, std::size_t to) {
    std::string text;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (pieces[i].conversion != 0) return std::nullopt;
        text += pieces[i].text;
    }
    return text;
}

DateTimeFormat::TimeParts timePartsOf(std::string_view timeFormat) {
    std::vector<FormatPiece> pieces;
    splitFormat(timeFormat, pieces);
    const auto find = [&](std::string_view conversions, std::size_t from) {
        for (std::size_t i = from; i < pieces.size(); ++i)
            if (pieces[i].conversion != 0 && conversions.find(pieces[i].conversion) != std::string_view::npos) return i;
        return pieces.size();
    };
    DateTimeFormat::TimeParts parts;
    const std::size_t hour = find("HkIl", 0);
    if (hour == pieces.size()) return parts;
    const FormatPiece& h = pieces[hour];
    parts.twelveHour = h.conversion == 'I' || h.conversion == 'l';
    parts.leadingZero = (h.conversion == 'H' || h.conversion == 'I') ? (h.flag != '-' && h.flag != '_') : h.flag == '0';
    parts.amPmBefore = find("pP", 0) < hour;

    // The separator is what stands between hours and minutes, where the
    // seconds follow the minutes after the same text; a format that names
    // each part with a word of its own ("14時05分09秒") has none, and
    // the colon stands in for it.
    const std::size_t minute = find("M", hour);
    if (minute == pieces.size()) return parts;
    const std::optional<std::string> separator = textBetween(pieces, hour, minute);
    if (!separator || separator->empty()) return parts;
    if (const std::size_t second = find("S", minute); second != pieces.size()) {
        if (textBetween(pieces, minute, second) != separator) return parts;
    }
    parts.separator = *separator;
    return parts;
}

void appendTwoDigits(std::string& out, int value) {
    out += static_cast<char>('0' + value / 10 % 10);
    out += static_cast<char>('0' + value % 10);
}

}  // namespace

DateTimeFormat::DateTimeFormat(std::string dateFormat, std::string timeFormat, std::string amText,
                               std::string pmText)
    : dateFormat_(std::move(dateFormat)),
      timeFormat_(std::move(timeFormat)),
      amText_(std::move(amText)),
      pmText_(std::move(pmText)),
      timeParts_(timePartsOf(timeFormat_)) {}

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
    if (t.hour == 0 && t.minute == 0 && t.second == 0) return text;

    const TimeParts& parts = timeParts_;
    const std::string& amPm = t.hour < 12 ? amText_ : pmText_;
    const bool withAmPm = parts.twelveHour && !amPm.empty();
    text += ' ';
    if (withAmPm && parts.amPmBefore) text += amPm + ' ';
    const int hour = parts.twelveHour ? (t.hour % 12 == 0 ? 12 : t.hour % 12) : t.hour;
    if (parts.leadingZero || hour >= 10) appendTwoDigits(text, hour);
    else text += static_cast<char>('0' + hour);
    text += parts.separator;
    appendTwoDigits(text, t.minute);
    text += parts.separator;
    appendTwoDigits(text, t.second);
    if (withAmPm && !parts.amPmBefore) text += ' ' + amPm;
    return text;
}

}  // namespace vu
