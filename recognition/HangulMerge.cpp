#include "recognition/HangulMerge.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/TextCodec.h"

namespace {

constexpr char32_t kFirstSyllable = 0xAC00;
constexpr char32_t kLastSyllable = 0xD7A3;
// Marks the Korean model reads as well as the English one.
constexpr std::u32string_view kPlainMarks = U".,?!:;'\"()-\u2018\u2019\u201C\u201D\u00B7\u2026";

bool IsSyllable(const ReadGlyph& glyph) {
    const auto decoded = DecodeUtf8Char(glyph.text);
    return decoded && decoded->length == glyph.text.size() &&
           decoded->codePoint >= kFirstSyllable && decoded->codePoint <= kLastSyllable;
}

bool IsPlainMark(const ReadGlyph& glyph) {
    const auto decoded = DecodeUtf8Char(glyph.text);
    return decoded && decoded->length == glyph.text.size() &&
           kPlainMarks.find(decoded->codePoint) != std::u32string_view::npos;
}

int Overlap(const PixelRect& a, const PixelRect& b) {
    return std::max(0, std::min(a.Right(), b.Right()) - std::max(a.x, b.x));
}

int Centre2(const PixelRect& box) {
    return box.x + box.Right(); // twice the centre: no rounding
}

// The word of each character: how many blanks came before it in its line.
std::vector<int> WordsOf(const GlyphLine& line) {
    std::vector<int> words;
    int word = 0;
    for (const ReadGlyph& glyph : line.glyphs) {
        word += glyph.blankBefore ? 1 : 0;
        words.push_back(word);
    }
    return words;
}

// For each character, whether most characters of its word (half or more) are kept.
std::vector<bool> MostlyKeptWords(const std::vector<int>& words, const std::vector<bool>& kept) {
    std::vector<bool> mostly(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::size_t all = 0;
        std::size_t keptToo = 0;
        for (std::size_t j = 0; j < words.size(); ++j) {
            if (words[j] == words[i]) {
                ++all;
                keptToo += kept[j] ? 1 : 0;
            }
        }
        mostly[i] = 2 * keptToo >= all;
    }
    return mostly;
}

// The word of the character whose box holds `centre2` / 2; -1 where none does.
int WordAt(const GlyphLine& line, const std::vector<int>& words, int centre2) {
    for (std::size_t i = 0; i < line.glyphs.size(); ++i) {
        const PixelRect& box = line.glyphs[i].box;
        if (2 * box.x <= centre2 && centre2 < 2 * box.Right())
            return words[i];
    }
    return -1;
}

// A character kept, with where it came from.
struct Kept {
    const ReadGlyph* glyph;
    bool korean;
    std::size_t index; // in its reading's line
};

// Whether the characters `a` and `b` lie in one word of `line`, by the characters of the
// line at their places; nullopt where it has none at either place.
std::optional<bool> SameWord(const GlyphLine& line, const std::vector<int>& words, const Kept& a,
                             const Kept& b) {
    const int first = WordAt(line, words, Centre2(a.glyph->box));
    const int second = WordAt(line, words, Centre2(b.glyph->box));
    if (first < 0 || second < 0)
        return std::nullopt;
    return first == second;
}

// Whether the Korean reading's character at `i` is a Hangul syllable that is kept: not one
// that stands alone amid other characters of its word that are neither syllables nor marks
// (two Latin letters read as one syllable, in a Latin word read as digits and jamo).
bool KeepsSyllable(const GlyphLine& korean, std::size_t i) {
    const std::vector<ReadGlyph>& glyphs = korean.glyphs;
    if (!IsSyllable(glyphs[i]))
        return false;
    const auto latinLike = [&](std::size_t j) {
        return !IsSyllable(glyphs[j]) && !IsPlainMark(glyphs[j]);
    };
    const bool amidLatin = i > 0 && i + 1 < glyphs.size() && !glyphs[i].blankBefore &&
                           !glyphs[i + 1].blankBefore && latinLike(i - 1) && latinLike(i + 1);
    return !amidLatin;
}

// Whether the Korean reading's character at `i` is a mark that closes a word after a kept
// syllable, or opens one before a syllable: the Korean model reads the punctuation of
// Hangul well, where the English model's boxes run into the syllable beside it.
bool KeepsMark(const GlyphLine& korean, const std::vector<bool>& syllables, std::size_t i) {
    const std::vector<ReadGlyph>& glyphs = korean.glyphs;
    if (!IsPlainMark(glyphs[i]))
        return false;
    const bool endsWord = i + 1 == glyphs.size() || glyphs[i + 1].blankBefore;
    const bool startsWord = i == 0 || glyphs[i].blankBefore;
    const bool afterSyllable = i > 0 && !glyphs[i].blankBefore && syllables[i - 1];
    const bool beforeSyllable =
        i + 1 < glyphs.size() && !glyphs[i + 1].blankBefore && syllables[i + 1];
    return (endsWord && afterSyllable) || (startsWord && beforeSyllable);
}

// Which characters of the Korean reading are kept.
std::vector<bool> KeptOfKorean(const GlyphLine& korean) {
    std::vector<bool> syllables;
    for (std::size_t i = 0; i < korean.glyphs.size(); ++i)
        syllables.push_back(KeepsSyllable(korean, i));
    std::vector<bool> kept = syllables;
    for (std::size_t i = 0; i < korean.glyphs.size(); ++i)
        kept[i] = kept[i] || KeepsMark(korean, syllables, i);
    return kept;
}

// Whether a character of the English reading is kept: it lies where the Korean reading has
// a character that is not kept, less than half of it over the kept ones, and over no kept
// mark.
bool KeepsLatin(const ReadGlyph& glyph, const GlyphLine& korean, const std::vector<bool>& kept) {
    int overKept = 0;
    bool overOther = false;
    for (std::size_t i = 0; i < korean.glyphs.size(); ++i) {
        const int overlap = Overlap(glyph.box, korean.glyphs[i].box);
        if (overlap == 0)
            continue;
        if (kept[i] && !IsSyllable(korean.glyphs[i]))
            return false;
        if (kept[i])
            overKept += overlap;
        else
            overOther = true;
    }
    return overOther && 2 * overKept < std::max(1, glyph.box.width);
}

} // namespace

bool NeedsLatinReading(const GlyphLine& korean) {
    return std::any_of(korean.glyphs.begin(), korean.glyphs.end(), [](const ReadGlyph& glyph) {
        return !IsSyllable(glyph) && !IsPlainMark(glyph);
    });
}

GlyphLine MergeHangulLine(const GlyphLine& korean, const GlyphLine& latin) {
    std::vector<Kept> fromKorean;
    std::vector<Kept> fromLatin;
    const std::vector<bool> keptKorean = KeptOfKorean(korean);
    for (std::size_t i = 0; i < korean.glyphs.size(); ++i)
        if (keptKorean[i])
            fromKorean.push_back({&korean.glyphs[i], true, i});
    if (fromKorean.empty())
        return latin; // no Hangul: a Latin line, which the English model reads
    for (std::size_t i = 0; i < latin.glyphs.size(); ++i)
        if (KeepsLatin(latin.glyphs[i], korean, keptKorean))
            fromLatin.push_back({&latin.glyphs[i], false, i});
    std::vector<Kept> kept;
    std::merge(fromKorean.begin(), fromKorean.end(), fromLatin.begin(), fromLatin.end(),
               std::back_inserter(kept), [](const Kept& a, const Kept& b) {
                   return Centre2(a.glyph->box) < Centre2(b.glyph->box);
               });

    const std::vector<int> koreanWords = WordsOf(korean);
    const std::vector<int> latinWords = WordsOf(latin);
    GlyphLine merged;
    merged.box = korean.box;
    // A word's confidence is that of all its characters: only the words mostly kept tell
    // how surely the line was read (not the Korean model's reading of a Latin word of
    // which it gave one syllable).
    const std::vector<bool> mostlyKorean = MostlyKeptWords(koreanWords, keptKorean);
    std::vector<bool> keptLatin(latin.glyphs.size(), false);
    for (const Kept& k : fromLatin)
        keptLatin[k.index] = true;
    const std::vector<bool> mostlyLatin = MostlyKeptWords(latinWords, keptLatin);
    float confidence = 0;
    float mostlyConfidence = 0;
    std::size_t mostly = 0;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        ReadGlyph glyph = *kept[k].glyph;
        if (k == 0) {
            glyph.blankBefore = false;
        } else if (kept[k - 1].korean == kept[k].korean) {
            const std::vector<int>& words = kept[k].korean ? koreanWords : latinWords;
            glyph.blankBefore = words[kept[k - 1].index] != words[kept[k].index];
        } else {
            // The English model sees the gap between a Latin word and Hangul better.
            glyph.blankBefore =
                !SameWord(latin, latinWords, kept[k - 1], kept[k])
                     .value_or(SameWord(korean, koreanWords, kept[k - 1], kept[k]).value_or(false));
        }
        if (glyph.blankBefore)
            merged.text += ' ';
        merged.text += glyph.text;
        confidence += glyph.confidence;
        if ((kept[k].korean ? mostlyKorean : mostlyLatin)[kept[k].index]) {
            mostlyConfidence += glyph.confidence;
            ++mostly;
        }
        merged.glyphs.push_back(std::move(glyph));
    }
    merged.confidence = mostly > 0 ? mostlyConfidence / static_cast<float>(mostly)
                                   : confidence / static_cast<float>(kept.size());
    return merged;
}

std::vector<GlyphLine> MergeHangulReadings(const std::vector<GlyphLine>& korean,
                                           const std::vector<GlyphLine>& latin) {
    const auto heightOverlap = [](const PixelRect& a, const PixelRect& b) {
        return std::max(0, std::min(a.Bottom(), b.Bottom()) - std::max(a.y, b.y));
    };
    std::vector<GlyphLine> merged;
    for (const GlyphLine& line : korean) {
        const GlyphLine* partner = nullptr;
        int most = 0;
        for (const GlyphLine& other : latin) {
            const int overlap = heightOverlap(line.box, other.box);
            if (overlap > most) {
                most = overlap;
                partner = &other;
            }
        }
        merged.push_back(partner != nullptr ? MergeHangulLine(line, *partner) : line);
    }
    for (const GlyphLine& other : latin) {
        const bool alone = std::none_of(korean.begin(), korean.end(), [&](const GlyphLine& line) {
            return heightOverlap(line.box, other.box) > 0;
        });
        if (alone)
            merged.push_back(other);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const GlyphLine& a, const GlyphLine& b) { return a.box.y < b.box.y; });
    return merged;
}
