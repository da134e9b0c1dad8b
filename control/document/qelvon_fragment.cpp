// The fragment parser of links and of HighlightObject.
#include "control/document/qelvon_fragment.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/dara_cvt.h"

namespace {

bool is_blank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v';
}

std::u16string lower(const std::u16string& text) {
    std::u16string out = text;
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return out;
}

void skip_blanks(std::u16string* text) {
    std::size_t n = 0;
    while (n < text->size() && is_blank((*text)[n])) ++n;
    text->erase(0, n);
}

// Takes the first argument of a part: the text up to the first ',' or ')'
// (or the end), removed with the character that ended it. Answers that
// character (0 at the end). A ')' ends the part, so a ',' of a later part
// never extends it.
char16_t take_argument(std::u16string* text, std::u16string* value) {
    skip_blanks(text);
    const std::size_t end = text->find_first_of(u",)");
    if (end == std::u16string::npos) {
        *value = *text;
        text->clear();
        return 0;
    }
    const char16_t stop = (*text)[end];
    *value = text->substr(0, end);
    text->erase(0, end + 1);
    return stop;
}

// Removes `keyword` when the text begins with it and, after blanks, a '('
// follows.
bool take_keyword_call(std::u16string* text, std::u16string_view keyword) {
    if (text->compare(0, keyword.size(), keyword) != 0) return false;
    std::size_t at = keyword.size();
    while (at < text->size() && is_blank((*text)[at])) ++at;
    if (at >= text->size() || (*text)[at] != u'(') return false;
    text->erase(0, at + 1);
    return true;
}

}  // namespace

void ParseFragment(const std::u16string& fragment, PictureSelector* picture, ObjectSelector* object) {
    PictureSelector pic;
    ObjectSelector obj;
    std::u16string text = lower(fragment);

    // The picture part.
    std::size_t at = std::u16string::npos;
    std::size_t keyword = 0;
    if ((at = text.find(u"pictid")) != std::u16string::npos) {
        pic.kind = QELVON_PICTSEL_ID;
        keyword = 6;
    } else if ((at = text.find(u"pictseqno")) != std::u16string::npos) {
        pic.kind = QELVON_PICTSEL_SEQNO;
        keyword = 9;
    }
    if (pic.kind != QELVON_PICTSEL_NONE) {
        text.erase(0, at + keyword);
        skip_blanks(&text);
        if (!text.empty() && text[0] == u'(') text.erase(0, 1);
        const char16_t stop = take_argument(&text, &pic.value);
        if (stop == u',' && !text.empty()) {
            const std::size_t close = text.find(u')');
            pic.value2 = text.substr(0, close);
            text.erase(0, close == std::u16string::npos ? text.size() : close + 1);
        }
    } else if ((at = text.find(u'.')) != std::u16string::npos) {
        pic.kind = QELVON_PICTSEL_ID;
        pic.value = text.substr(0, at);
        text.erase(0, at + 1);
    }
    if (!text.empty() && text[0] == u'.') text.erase(0, 1);

    // The object part.
    if (!text.empty()) {
        std::int32_t kind = QELVON_OBJSEL_NONE;
        if (take_keyword_call(&text, u"id"))
            kind = QELVON_OBJSEL_ID;
        else if (take_keyword_call(&text, u"name"))
            kind = QELVON_OBJSEL_NAME;
        if (kind == QELVON_OBJSEL_NONE) {
            obj.kind = QELVON_OBJSEL_ID;
            obj.id = text;
        } else {
            obj.kind = kind;
            obj.behaviour = QELVON_BEHAVIOUR_HIGHLIGHT;
            std::u16string rest;
            const char16_t stop = take_argument(&text, &obj.id);
            // An id that ended at ')' has no behaviour words: the ')' was
            // taken with it.
            if (stop == u',') {
                const std::size_t close = text.find(u')');
                rest = text.substr(0, close);
            }
            std::size_t start = 0;
            while (start <= rest.size() && !rest.empty()) {
                std::size_t comma = rest.find(u',', start);
                if (comma == std::u16string::npos) comma = rest.size();
                const std::u16string word = rest.substr(start, comma - start);
                if (word.find(u"view_context") != std::u16string::npos)
                    obj.behaviour = QELVON_BEHAVIOUR_VIEW_CONTEXT;
                else if (word.find(u"highlight_all") != std::u16string::npos)
                    obj.behaviour = QELVON_BEHAVIOUR_HIGHLIGHT_ALL;
                else if (word.find(u"highlight") != std::u16string::npos)
                    obj.behaviour = QELVON_BEHAVIOUR_HIGHLIGHT;
                start = comma + 1;
            }
        }
    }
    if (obj.behaviour == 0) obj.behaviour = QELVON_BEHAVIOUR_HIGHLIGHT;
    if (picture) *picture = pic;
    if (object) *object = obj;
}

std::int32_t qelvon_selected_picture(const PictureSelector& picture, std::int32_t current,
                                     std::u16string* name) {
    name->clear();
    if (picture.value.empty()) return current;
    if (picture.kind == QELVON_PICTSEL_ID) {
        *name = picture.value;
        return 0;
    }
    if (picture.kind == QELVON_PICTSEL_SEQNO) {
        const long n = std::strtol(cvt_to_utf8(picture.value).c_str(), nullptr, 10);
        return n < 0 ? 1 : static_cast<std::int32_t>(std::min<long>(n, INT32_MAX));
    }
    return current;
}
