/*
 * Turns the comments of the public header into the sets of result codes a test may accept from
 * each operation. The constructor reads the header line by line, collects comments and
 * declarations into groups that end at a blank line, and files the text of each group under the
 * operations it declares or as text of the current section. Allowed then searches these stored
 * texts for numbers and follows the operation names it meets in them. Everything is parsed once,
 * when Instance is first called, and is only read after that.
 */
#include "hostile/DocumentedResults.h"

#include <cctype>
#include <fstream>

#include "KORVO.h"

namespace korvo::hostile {

namespace {

// The marker of the header's paragraph of results that every board operation may give.
constexpr const char *kGeneralMarker = "Results every board operation may give";

// The casts matter because std::isspace is undefined for negative values, which a plain char may
// hold. Text of nothing but blanks gives an empty string.
std::string Trim(const std::string &s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// The declared name of a "KORVO_API <type words> [*]<name>(" line.
std::string DeclaredName(const std::string &line) {
    // Walks back from the first parenthesis over word characters, so "KORVO_API int *Name(" gives
    // "Name". Without a parenthesis the result is empty and the constructor skips the line.
    const size_t open = line.find('(');
    if (open == std::string::npos) return {};
    size_t begin = open;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(line[begin - 1])) || line[begin - 1] == '_')) --begin;
    return line.substr(begin, open - begin);
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// One comment or one declaration of a group of lines without a blank line between them.
struct Item {
    bool declaration;
    std::string text;  // the comment's text, or the declared name
};

}  // namespace

const DocumentedResults &DocumentedResults::Instance() {
    static DocumentedResults results;
    return results;
}

DocumentedResults::DocumentedResults() {
// The table has to be filled before the header is read, because flush already calls CodesIn, which
// drops numbers that are not in it.
#define KORVO_HOSTILE_CODE_ROW(name, value, text) table_.insert(value);
    KORVO_RESULT_CODES(KORVO_HOSTILE_CODE_ROW)
#undef KORVO_HOSTILE_CODE_ROW

    const std::string path = std::string(KORVO_SOURCE_DIR) + "/include/KORVO.h";
    std::ifstream header(path);
    if (!header) {
        error_ = "cannot read " + path;
        return;
    }
    std::string sectionText;
    std::vector<Item> group;
    auto flush = [&] {
        bool declares = false;
        for (const Item &item : group) declares = declares || item.declaration;
        if (!declares) {
            for (const Item &item : group) {
                // Kept apart from the section text, so that its codes reach only the operations
                // Allowed is told are board operations.
                if (item.text.find(kGeneralMarker) != std::string::npos) {
                    general_ = CodesIn(item.text);
                } else if (item.text.find("=====") != std::string::npos) {
                    sectionText = item.text;  // a new section starts with its heading
                } else {
                    sectionText += "\n" + item.text;
                }
            }
        } else {
            // Not reset between declarations: in a group of comment A, f, comment B, g, the
            // operation f gets A while g gets both A and B.
            std::string before;
            for (const Item &item : group) {
                if (!item.declaration) {
                    before += "\n" + item.text;
                    continue;
                }
                own_[item.text] = before;
                // The section as read so far; a free comment further down applies only to the
                // declarations after it.
                section_[item.text] = sectionText;
            }
        }
        group.clear();
    };

    std::string comment;
    bool inComment = false;
    for (std::string raw; std::getline(header, raw);) {
        const std::string line = Trim(raw);
        // Tested before the blank-line rule, so a blank line inside a comment does not end the
        // group.
        if (inComment) {
            comment += "\n" + line;
            if (line.find("*/") != std::string::npos) {
                inComment = false;
                group.push_back({false, comment});
            }
            continue;
        }
        if (line.empty()) {
            flush();
        } else if (line.rfind("/*", 0) == 0) {
            comment = line;
            if (line.find("*/", 2) == std::string::npos) {
                inComment = true;
            } else {
                group.push_back({false, comment});
            }
        } else if (line.rfind("KORVO_API", 0) == 0) {
            const std::string name = DeclaredName(line);
            if (!name.empty()) group.push_back({true, name});
        }
    }
    // The last group may have no blank line after it.
    flush();
    if (general_.empty()) error_ = std::string("no paragraph \"") + kGeneralMarker + "\" in " + path;
}

std::set<uint32_t> DocumentedResults::CodesIn(const std::string &text) const {
    std::set<uint32_t> codes;
    for (size_t i = 0; i < text.size();) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
        // A number stands alone: not a part of a word or of a hex literal ("0x1D00"), not the
        // integer part of a fraction ("1.5").
        const bool alone = (i == 0 || !IsWordChar(text[i - 1])) && (end == text.size() || !IsWordChar(text[end])) &&
                           !(end + 1 < text.size() && text[end] == '.' && std::isdigit(static_cast<unsigned char>(text[end + 1])));
        // Nine digits at most, 999999999, fit into 32 bits and cannot make std::stoul throw. A
        // full stop after the number does no harm: "1784." still counts.
        if (alone && end - i <= 9) {
            const uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(i, end - i)));
            if (table_.count(value)) codes.insert(value);
        }
        // Continues behind the whole run of digits, so that a rejected 1784 is not tried again as
        // 784.
        i = end;
    }
    return codes;
}

std::set<uint32_t> DocumentedResults::Allowed(const std::string &operation, bool boardOperation) const {
    std::set<uint32_t> allowed{KORVO_SUCCESS};
    const auto own = own_.find(operation);
    // An operation the header does not declare may only succeed.
    if (own == own_.end()) return allowed;
    const std::string &text = own->second;
    allowed.merge(CodesIn(text));
    allowed.merge(CodesIn(section_.at(operation)));
    if (boardOperation) allowed.insert(general_.begin(), general_.end());
    // The operations the comment names, as whole words, and those their comments name in turn.
    std::set<std::string> named{operation};
    // The pointers refer to values in own_, which does not change here. Each name enters the set
    // once, so comments that name each other cannot loop forever.
    std::vector<const std::string *> texts{&text};
    while (!texts.empty()) {
        const std::string &t = *texts.back();
        texts.pop_back();
        for (const auto &[other, otherText] : own_) {
            if (named.count(other)) continue;
            // A hit inside a longer name is passed over and the search goes on one character
            // later: ADC_GetScan is not named by "ADC_GetScanV".
            for (size_t at = t.find(other); at != std::string::npos; at = t.find(other, at + 1)) {
                const size_t end = at + other.size();
                if ((at == 0 || !IsWordChar(t[at - 1])) && (end == t.size() || !IsWordChar(t[end]))) {
                    named.insert(other);
                    // An operation named this way brings only its own comments, not those of its
                    // section.
                    allowed.merge(CodesIn(otherText));
                    texts.push_back(&otherText);
                    break;
                }
            }
        }
    }
    return allowed;
}

}  // namespace korvo::hostile
