#include "catalog/CourseFind.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

namespace hlv {

// A folded text's letter and letter-pair content: bit c of `letters` for every letter or digit c it holds,
// and a 192-bit Bloom filter of its adjacent letter pairs (pairs with a space left out). A text can contain a
// word only when its signature holds the word's; the search tests that before it scans the text. Pairs never
// straddle a space, so the signature of folded pieces joined by spaces is the union of theirs.
struct FindSignature {
    std::uint64_t letters = 0;
    std::array<std::uint64_t, 3> pairs{};

    FindSignature& operator|=(const FindSignature& other) {
        letters |= other.letters;
        for (std::size_t k = 0; k < pairs.size(); ++k)
            pairs[k] |= other.pairs[k];
        return *this;
    }
    bool holds(const FindSignature& wanted) const {
        return (letters & wanted.letters) == wanted.letters &&
               (pairs[0] & wanted.pairs[0]) == wanted.pairs[0] &&
               (pairs[1] & wanted.pairs[1]) == wanted.pairs[1] &&
               (pairs[2] & wanted.pairs[2]) == wanted.pairs[2];
    }
};

struct CourseFindEntries::Prepared {
    struct Entry {
        std::uint32_t textStart = 0;
        std::uint32_t textLength = 0;
        std::uint32_t titleStart = 0;
        std::uint32_t titleLength = 0;
        std::uint32_t order = 0; // kind, then the rank of the folded title in code-unit order
    };
    // Where a built entry comes from: indices of its course, chapter, lesson and video or document.
    struct Source {
        CourseFindKind kind = CourseFindKind::course;
        std::uint32_t course = 0;
        std::uint32_t chapter = 0;
        std::uint32_t lesson = 0;
        std::uint32_t item = 0;
        std::uint32_t note = 0; // index into notes[course]
    };

    // Either entries given as values...
    QList<CourseFindEntry> entries;
    // ...or built from courses and their chapters (per course, empty when its contents are not known).
    QList<CourseSummary> courses;
    std::vector<QList<Chapter>> chapters;
    std::vector<QList<CourseFindNote>> notes;
    std::vector<Source> sources;

    std::string block; // every folded text (and title, where it is not the start of the text), back to back
    std::vector<Entry> info;
    std::vector<FindSignature> signatures;

    std::size_t size() const { return info.size(); }
    void index(CourseFindKind kind, std::string_view title, std::string_view text,
               const FindSignature& signature);
    // A text made of the folded title and, after a space, the folded rest.
    void index(CourseFindKind kind, std::string_view title, std::string_view rest,
               const FindSignature& titleSignature, const FindSignature& restSignature);
    void finish();
    CourseFindEntry entry(std::size_t i) const;

    std::string_view text(std::size_t i) const {
        return {block.data() + info[i].textStart, info[i].textLength};
    }
    std::string_view title(std::size_t i) const {
        return {block.data() + info[i].titleStart, info[i].titleLength};
    }
};

namespace {

// For every code point below kFoldLimit: the letter or digit it folds to after lower-casing ('a' for "Ấ",
// 'd' for "Đ", 'k' for "K"), or 0 when it becomes a separator.
constexpr char32_t kFoldLimit = 0x1F00;

const std::array<char, kFoldLimit>& foldTable() {
    static const std::array<char, kFoldLimit> table = [] {
        std::array<char, kFoldLimit> vietnamese{};
        const struct {
            char letter;
            const char16_t* characters;
        } groups[] = {
            {'a', u"àáạảãâầấậẩẫăằắặẳẵ"}, {'e', u"èéẹẻẽêềếệểễ"}, {'i', u"ìíịỉĩ"}, {'o', u"òóọỏõôồốộổỗơờớợởỡ"},
            {'u', u"ùúụủũưừứựửữ"},       {'y', u"ỳýỵỷỹ"},       {'d', u"đ"},
        };
        for (const auto& group : groups)
            for (const char16_t* c = group.characters; *c; ++c)
                vietnamese[*c] = group.letter;
        std::array<char, kFoldLimit> t{};
        for (char32_t c = 0; c < kFoldLimit; ++c) {
            const char32_t lower = QChar::toLower(c);
            if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9'))
                t[c] = static_cast<char>(lower);
            else if (lower < kFoldLimit)
                t[c] = vietnamese[lower];
        }
        return t;
    }();
    return table;
}

// Text made only of characters below U+0300 (no combining marks) and of the precomposed Vietnamese letters
// U+1EA0 to U+1EF9 is already in NFC; most titles are, and they skip the normalisation.
bool plainlyComposed(const QString& text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= 0x300 && (u < 0x1EA0 || u > 0x1EF9))
            return false;
    }
    return true;
}

// Appends the folded form of `text` to `out`, separated from what `out` already holds by one space.
void foldInto(const QString& text, std::string& out) {
    const auto& table = foldTable();
    const QString nfc = plainlyComposed(text) ? text : text.normalized(QString::NormalizationForm_C);
    bool separate = !out.empty();
    auto put = [&](char c) {
        if (separate) {
            out.push_back(' ');
            separate = false;
        }
        out.push_back(c);
    };
    const QChar* p = nfc.constData();
    const QChar* const end = p + nfc.size();
    while (p < end) {
        char32_t cp = p->unicode();
        ++p;
        if (QChar::isHighSurrogate(cp) && p < end && p->isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(static_cast<char16_t>(cp), p->unicode());
            ++p;
        }
        if (cp == 0x130) {
            // Full lower-casing gives "i" and a combining dot above, which then becomes a separator.
            put('i');
            separate = true;
            continue;
        }
        const char32_t folded = cp < kFoldLimit ? cp : QChar::toLower(cp);
        if (folded < kFoldLimit && table[folded]) {
            put(table[folded]);
            continue;
        }
        separate = !out.empty();
    }
}

std::string fold(const QString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.size()));
    foldInto(text, out);
    return out;
}

// Joins folded pieces with single spaces, skipping empty ones; equal to folding the pieces joined by any
// separator text.
void appendFolded(std::string& out, std::string_view piece) {
    if (piece.empty())
        return;
    if (!out.empty())
        out.push_back(' ');
    out.append(piece);
}

QString courseSubtitle(const CourseSummary& course) {
    return course.trainerName.isEmpty() ? QStringLiteral("Khóa học")
                                        : QStringLiteral("Khóa học · GV: ") + course.trainerName;
}

QString latin1(std::string_view ascii) {
    return QString::fromLatin1(ascii.data(), static_cast<qsizetype>(ascii.size()));
}

bool containsWord(std::string_view text, std::string_view word) {
    if (word.size() == 1)
        return text.find(word[0]) != std::string_view::npos;
    return text.find(word) != std::string_view::npos;
}

// Sort key of a match: the group (1 bit: notes after the rest), rank (2 bits), then `order`: kind (3 bits)
// and title order (26 bits), then the entry index (32 bits).
constexpr int kTitleOrderBits = 26;
constexpr std::uint32_t kMaxTitleOrder = (1u << kTitleOrderBits) - 1;

int letterIndex(char c) {
    return c >= 'a' && c <= 'z' ? c - 'a' : c >= '0' && c <= '9' ? 26 + (c - '0') : -1;
}

// The filter bit of each ordered pair of the 36 letters and digits, spread by a multiplicative hash.
const std::array<std::uint8_t, 36 * 36>& pairBits() {
    static const std::array<std::uint8_t, 36 * 36> table = [] {
        std::array<std::uint8_t, 36 * 36> t{};
        for (std::uint32_t code = 0; code < t.size(); ++code)
            t[code] = static_cast<std::uint8_t>(((code + 1) * 2654435761u >> 8) % 192);
        return t;
    }();
    return table;
}

FindSignature signatureOf(std::string_view folded) {
    const auto& bits = pairBits();
    FindSignature signature;
    int previous = -1;
    for (char c : folded) {
        const int index = letterIndex(c);
        if (index >= 0) {
            signature.letters |= std::uint64_t(1) << index;
            if (previous >= 0) {
                const std::uint8_t bit = bits[static_cast<std::size_t>(previous * 36 + index)];
                signature.pairs[bit / 64] |= std::uint64_t(1) << (bit % 64);
            }
        }
        previous = index;
    }
    return signature;
}

} // namespace

QString courseFindKindName(CourseFindKind kind) {
    switch (kind) {
    case CourseFindKind::course:
        return QStringLiteral("course");
    case CourseFindKind::chapter:
        return QStringLiteral("chapter");
    case CourseFindKind::lesson:
        return QStringLiteral("lesson");
    case CourseFindKind::video:
        return QStringLiteral("video");
    case CourseFindKind::resource:
        return QStringLiteral("resource");
    case CourseFindKind::note:
        return QStringLiteral("note");
    }
    return QStringLiteral("course");
}

QString normalizeForFind(const QString& text) {
    return latin1(fold(text));
}

CourseFindEntry CourseFindEntry::make(CourseFindKind kind, QString title, QString subtitle,
                                      CourseSummary course, CourseFindLocation location,
                                      const QString& extraText) {
    CourseFindEntry entry;
    entry.kind = kind;
    entry.normalizedTitle = normalizeForFind(title);
    std::string text = fold(title);
    foldInto(subtitle, text);
    foldInto(extraText, text);
    entry.normalizedText = latin1(text);
    entry.title = std::move(title);
    entry.subtitle = std::move(subtitle);
    entry.course = std::move(course);
    entry.location = std::move(location);
    return entry;
}

void CourseFindEntries::Prepared::index(CourseFindKind kind, std::string_view title, std::string_view text,
                                        const FindSignature& signature) {
    Entry e;
    e.textStart = static_cast<std::uint32_t>(block.size());
    e.textLength = static_cast<std::uint32_t>(text.size());
    block.append(text);
    // The folded title is nearly always the start of the folded text; it is stored apart only when it is not.
    if (text.substr(0, title.size()) == title && (text.size() == title.size() || text[title.size()] == ' ')) {
        e.titleStart = e.textStart;
    } else {
        e.titleStart = static_cast<std::uint32_t>(block.size());
        block.append(title);
    }
    e.titleLength = static_cast<std::uint32_t>(title.size());
    e.order = static_cast<std::uint32_t>(kind) << kTitleOrderBits;
    info.push_back(e);
    signatures.push_back(signature);
}

void CourseFindEntries::Prepared::index(CourseFindKind kind, std::string_view title, std::string_view rest,
                                        const FindSignature& titleSignature,
                                        const FindSignature& restSignature) {
    Entry e;
    e.textStart = e.titleStart = static_cast<std::uint32_t>(block.size());
    e.titleLength = static_cast<std::uint32_t>(title.size());
    block.append(title);
    if (!title.empty() && !rest.empty())
        block.push_back(' ');
    block.append(rest);
    e.textLength = static_cast<std::uint32_t>(block.size() - e.textStart);
    e.order = static_cast<std::uint32_t>(kind) << kTitleOrderBits;
    info.push_back(e);
    FindSignature signature = titleSignature;
    signature |= restSignature;
    signatures.push_back(signature);
}

CourseFindEntry CourseFindEntries::Prepared::entry(std::size_t i) const {
    if (sources.empty())
        return entries.at(static_cast<qsizetype>(i));
    static const QString dot = QStringLiteral(" · ");
    const Source& s = sources[i];
    CourseFindEntry e;
    e.kind = s.kind;
    e.course = courses.at(s.course);
    e.location.courseId = e.course.id;
    e.location.kind = s.kind;
    e.normalizedTitle = latin1(title(i));
    e.normalizedText = latin1(text(i));
    if (s.kind == CourseFindKind::course) {
        e.title = e.course.name;
        e.subtitle = courseSubtitle(e.course);
        return e;
    }
    const Chapter& chapter = chapters[s.course].at(s.chapter);
    e.location.chapterId = chapter.id;
    if (s.kind == CourseFindKind::chapter) {
        e.title = chapter.name;
        e.subtitle = e.course.name;
        return e;
    }
    const Lesson& lesson = chapter.lessons.at(s.lesson);
    e.location.lessonId = lesson.id;
    e.subtitle = e.course.name + dot + chapter.name;
    if (s.kind == CourseFindKind::lesson) {
        e.title = lesson.title;
        return e;
    }
    if (s.kind == CourseFindKind::note) {
        const LessonVideo& video = lesson.videos.at(s.item);
        const CourseFindNote& note = notes[s.course].at(s.note);
        e.title = note.text;
        e.subtitle = note.timeText + dot + video.name;
        e.location.itemId = video.id;
        e.location.noteId = note.noteId;
        e.location.atMs = note.positionMs;
        return e;
    }
    e.subtitle += dot + lesson.title;
    if (s.kind == CourseFindKind::video) {
        const LessonVideo& video = lesson.videos.at(s.item);
        e.title = video.name;
        e.location.itemId = video.id;
    } else {
        const LessonDocument& document = lesson.documents.at(s.item);
        e.title = document.name;
        e.location.itemId = document.id;
    }
    return e;
}

void CourseFindEntries::Prepared::finish() {
    // Titles ordered by their first sixteen bytes, then by the rest where those agree.
    struct Key {
        std::uint64_t head[2];
        std::uint32_t index;
    };
    const std::size_t n = info.size();
    std::vector<Key> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view t = title(i);
        Key& key = keys[i];
        for (std::size_t part = 0; part < 2; ++part) {
            std::uint64_t head = 0;
            for (std::size_t k = part * 8; k < part * 8 + 8; ++k)
                head = head << 8 | (k < t.size() ? static_cast<unsigned char>(t[k]) : 0u);
            key.head[part] = head;
        }
        key.index = static_cast<std::uint32_t>(i);
    }
    auto rest = [this](std::uint32_t i) {
        const std::string_view t = title(i);
        return t.substr(std::min<std::size_t>(16, t.size()));
    };
    auto sameHead = [](const Key& a, const Key& b) {
        return a.head[0] == b.head[0] && a.head[1] == b.head[1];
    };
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.head[0] != b.head[0])
            return a.head[0] < b.head[0];
        if (a.head[1] != b.head[1])
            return a.head[1] < b.head[1];
        return rest(a.index) < rest(b.index);
    });
    std::uint32_t order = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (k > 0 && order < kMaxTitleOrder &&
            (!sameHead(keys[k], keys[k - 1]) || rest(keys[k].index) != rest(keys[k - 1].index)))
            ++order;
        info[keys[k].index].order |= order;
    }
}

CourseFindEntries::CourseFindEntries() {
    static const std::shared_ptr<const Prepared> empty = std::make_shared<Prepared>();
    m_data = empty;
}

CourseFindEntries::CourseFindEntries(QList<CourseFindEntry> entries) {
    auto prepared = std::make_shared<Prepared>();
    prepared->info.reserve(static_cast<std::size_t>(entries.size()));
    prepared->signatures.reserve(static_cast<std::size_t>(entries.size()));
    for (const CourseFindEntry& entry : entries) {
        // The folded fields hold ASCII only when made by CourseFindEntry::make or buildEntries.
        const QByteArray title = entry.normalizedTitle.toLatin1();
        const QByteArray text = entry.normalizedText.toLatin1();
        const std::string_view textView(text.constData(), static_cast<std::size_t>(text.size()));
        prepared->index(entry.kind, {title.constData(), static_cast<std::size_t>(title.size())}, textView,
                        signatureOf(textView));
    }
    prepared->entries = std::move(entries);
    prepared->finish();
    m_data = std::move(prepared);
}

qsizetype CourseFindEntries::size() const {
    return static_cast<qsizetype>(m_data->size());
}

CourseFindEntry CourseFindEntries::at(qsizetype i) const {
    return m_data->entry(static_cast<std::size_t>(i));
}

QList<CourseFindEntry> CourseFindEntries::toList() const {
    QList<CourseFindEntry> list;
    list.reserve(size());
    for (std::size_t i = 0; i < m_data->size(); ++i)
        list.append(m_data->entry(i));
    return list;
}

CourseFindEntries buildEntries(const QList<CourseSummary>& courses,
                               const QHash<QString, QList<Chapter>>& contents,
                               const QHash<QString, QList<CourseFindNote>>& notes) {
    auto prepared = std::make_shared<CourseFindEntries::Prepared>();
    prepared->courses = courses;
    prepared->chapters.reserve(static_cast<std::size_t>(courses.size()));
    prepared->notes.reserve(static_cast<std::size_t>(courses.size()));
    std::size_t count = 0;
    for (const CourseSummary& course : courses) {
        prepared->chapters.push_back(contents.value(course.id));
        prepared->notes.push_back(notes.value(course.id));
        count += static_cast<std::size_t>(prepared->notes.back().size());
        ++count;
        for (const Chapter& chapter : prepared->chapters.back()) {
            ++count;
            for (const Lesson& lesson : chapter.lessons)
                count += 1 + static_cast<std::size_t>(lesson.videos.size() + lesson.documents.size());
        }
    }
    prepared->sources.reserve(count);
    prepared->info.reserve(count);
    prepared->signatures.reserve(count);

    std::string title;
    std::string rest;
    auto foldTitle = [&title](const QString& text) {
        title.clear();
        foldInto(text, title);
        return signatureOf(title);
    };

    for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(courses.size()); ++c) {
        const CourseSummary& course = courses.at(c);
        // The notes of this course by video: indices into notes[c].
        QHash<QString, QList<std::uint32_t>> notesByVideo;
        const QList<CourseFindNote>& courseNotes = prepared->notes[c];
        for (std::uint32_t n = 0; n < static_cast<std::uint32_t>(courseNotes.size()); ++n)
            notesByVideo[courseNotes.at(n).videoId].append(n);
        const std::string courseName = fold(course.name);
        rest = fold(courseSubtitle(course));
        foldInto(course.description, rest);
        prepared->sources.push_back({CourseFindKind::course, c, 0, 0, 0});
        prepared->index(CourseFindKind::course, courseName, rest, signatureOf(courseName), signatureOf(rest));

        const QList<Chapter>& chapters = prepared->chapters[c];
        for (std::uint32_t h = 0; h < static_cast<std::uint32_t>(chapters.size()); ++h) {
            const Chapter& chapter = chapters.at(h);
            const std::string chapterName = fold(chapter.name);
            rest = courseName;
            foldInto(chapter.description, rest);
            prepared->sources.push_back({CourseFindKind::chapter, c, h, 0, 0});
            prepared->index(CourseFindKind::chapter, chapterName, rest, signatureOf(chapterName),
                            signatureOf(rest));

            std::string chapterPath = courseName;
            appendFolded(chapterPath, chapterName);
            const FindSignature chapterPathSignature = signatureOf(chapterPath);
            for (std::uint32_t l = 0; l < static_cast<std::uint32_t>(chapter.lessons.size()); ++l) {
                const Lesson& lesson = chapter.lessons.at(l);
                const std::string lessonTitle = fold(lesson.title);
                const FindSignature lessonTitleSignature = signatureOf(lessonTitle);
                prepared->sources.push_back({CourseFindKind::lesson, c, h, l, 0});
                prepared->index(CourseFindKind::lesson, lessonTitle, chapterPath, lessonTitleSignature,
                                chapterPathSignature);

                std::string lessonPath = chapterPath;
                appendFolded(lessonPath, lessonTitle);
                FindSignature lessonPathSignature = chapterPathSignature;
                lessonPathSignature |= lessonTitleSignature;
                for (std::uint32_t v = 0; v < static_cast<std::uint32_t>(lesson.videos.size()); ++v) {
                    const FindSignature signature = foldTitle(lesson.videos.at(v).name);
                    prepared->sources.push_back({CourseFindKind::video, c, h, l, v});
                    prepared->index(CourseFindKind::video, title, lessonPath, signature, lessonPathSignature);
                    for (const std::uint32_t n : notesByVideo.value(lesson.videos.at(v).id)) {
                        const std::string text = fold(courseNotes.at(n).text);
                        prepared->sources.push_back({CourseFindKind::note, c, h, l, v, n});
                        prepared->index(CourseFindKind::note, text, text, signatureOf(text));
                    }
                }
                for (std::uint32_t d = 0; d < static_cast<std::uint32_t>(lesson.documents.size()); ++d) {
                    const FindSignature signature = foldTitle(lesson.documents.at(d).name);
                    prepared->sources.push_back({CourseFindKind::resource, c, h, l, d});
                    prepared->index(CourseFindKind::resource, title, lessonPath, signature,
                                    lessonPathSignature);
                }
            }
        }
    }
    prepared->finish();
    CourseFindEntries result;
    result.m_data = std::move(prepared);
    return result;
}

QList<CourseFindEntry> search(const CourseFindEntries& entries, const QString& query) {
    const std::string q = fold(query);
    if (q.empty())
        return {};

    // Longer words first: they rule out more entries at once. The set of matches does not depend on the
    // order.
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0; start <= q.size();) {
        const std::size_t space = std::min(q.find(' ', start), q.size());
        tokens.push_back(std::string_view(q).substr(start, space - start));
        start = space + 1;
    }
    std::sort(tokens.begin(), tokens.end(),
              [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
    const FindSignature wanted = signatureOf(q);

    const CourseFindEntries::Prepared& p = entries.prepared();
    const std::size_t n = p.size();
    // The best keys so far, as a max-heap of at most kCourseFindMaxResults: the scan keeps no list of every
    // match, so a one-letter query costs no more memory than a rare word.
    std::array<std::uint64_t, kCourseFindMaxResults> best;
    std::size_t kept = 0;
    const bool oneWord = tokens.size() == 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (!p.signatures[i].holds(wanted))
            continue;
        const std::string_view text = p.text(i);
        const CourseFindEntries::Prepared::Entry& e = p.info[i];
        std::uint64_t rank = 3;
        if (oneWord && e.titleStart == e.textStart) {
            // The title starts the text, so the first place of the word in the text also tells whether, and
            // where, the title holds it: no occurrence lies in the title unless the first one does.
            const std::size_t at = q.size() == 1 ? text.find(q[0]) : text.find(q);
            if (at == std::string_view::npos)
                continue;
            if (at + q.size() <= e.titleLength)
                rank = at > 0 ? 2 : e.titleLength == q.size() ? 0 : 1;
        } else {
            bool all = true;
            for (std::string_view token : tokens) {
                if (!containsWord(text, token)) {
                    all = false;
                    break;
                }
            }
            if (!all)
                continue;
            const std::string_view title = p.title(i);
            if (title.size() >= q.size() && title[0] == q[0] && title.compare(0, q.size(), q) == 0)
                rank = title.size() == q.size() ? 0 : 1;
            else if (containsWord(title, q))
                rank = 2;
        }
        const std::uint64_t group =
            (p.info[i].order >> kTitleOrderBits) == std::uint32_t(CourseFindKind::note);
        const std::uint64_t key =
            group << 63 | rank << 61 | std::uint64_t(p.info[i].order) << 32 | std::uint64_t(i);
        if (kept < best.size()) {
            best[kept++] = key;
            std::push_heap(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(kept));
        } else if (key < best.front()) {
            std::pop_heap(best.begin(), best.end());
            best.back() = key;
            std::push_heap(best.begin(), best.end());
        }
    }

    std::sort_heap(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(kept));
    QList<CourseFindEntry> result;
    result.reserve(static_cast<qsizetype>(kept));
    for (std::size_t k = 0; k < kept; ++k)
        result.append(p.entry(static_cast<std::size_t>(best[k] & 0xFFFFFFFFu)));
    return result;
}

} // namespace hlv
